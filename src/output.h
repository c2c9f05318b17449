// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_OUTPUT_H
#define RTSTAMP_OUTPUT_H

#include "rtstamp.h"

// Writes the result line to standard output and the message to standard
// error, and returns the exit status. A line that does not get out whole
// becomes the output failure: a script must not take a lost or cut result
// for a good one.
int deliver(const outcome& result);

#endif
