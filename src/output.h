// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_OUTPUT_H
#define RTSTAMP_OUTPUT_H

#include <stdbool.h>

#include "rtstamp.h"

#ifdef __cplusplus
extern "C" {
#endif

// Asked when a signal has interrupted a write that has not finished: true
// gives the write up, so that whoever caught the signal can act on it.
typedef bool (*interrupt_check)(void);

// Writes the result line to standard output and the message to standard
// error, and returns the exit status. A line that does not get out whole
// becomes the output failure: a script must not take a lost or cut result
// for a good one. With no `gives_way`, an interrupted write goes on.
int deliver(const struct outcome* result, interrupt_check gives_way);

#ifdef __cplusplus
}
#endif

#endif
