// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_OUTPUT_H
#define RTSTAMP_OUTPUT_H

#include "rtstamp.h"

// Asked when a signal has interrupted a write that has not finished: true
// gives the write up, so that whoever caught the signal can act on it.
using interrupt_check = bool (*)();

// Writes the result line to standard output and the message to standard
// error, and returns the exit status. A line that does not get out whole
// becomes the output failure: a script must not take a lost or cut result
// for a good one. With no `gives_way`, an interrupted write goes on.
int deliver(const outcome& result, interrupt_check gives_way);

#endif
