// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_DELIVER_H
#define RTSTAMP_DELIVER_H

#include <stddef.h>

#include "rtstamp.h"

// How a front end hands an outcome to the standard streams: the
// executable through deliver() alone, the bash builtin through
// give_way.h, which builds on the rest.

#ifdef __cplusplus
extern "C" {
#endif

// Writes the result line to standard output, for however long that waits,
// then the message to standard error, and returns the exit status. A line
// that does not get out whole becomes the output failure: a script must
// not take a lost or cut result for a good one.
int deliver(const struct outcome* result);

// What a front end reports in place of a line that did not get out whole.
struct outcome output_failure(void);

// Writes the text to standard output whole: 0, or the errno of the write
// that stopped it.
int write_whole(const char* text, size_t length);

// A message that cannot be written has nowhere left to be reported.
void write_message(const struct outcome* result);

#ifdef __cplusplus
}
#endif

#endif
