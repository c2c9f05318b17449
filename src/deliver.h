// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_DELIVER_H
#define RTSTAMP_DELIVER_H

#include <stddef.h>

#include "rtstamp.h"

// How the front ends hand an outcome to the standard streams: deliver.cpp
// is the executable's, which give_way.cpp builds the builtin's on.

// A line that does not get out whole becomes the output failure: a script
// must not take a lost or cut result for a good one.
int deliver(const outcome* result);
outcome output_failure();
// 0, or the errno of the write that stopped it.
int write_whole(const char* text, size_t length);
// A message that cannot be written has nowhere left to be reported.
void write_message(const outcome* result);
// What follows the line: the output failure where it did not get out
// whole, else the outcome's own message; the status of either.
int finish_delivery(const outcome* result, bool line_delivered);

// For a call whose result leaves nothing to do: fortified headers have
// g++ warn about a result cast to void, not about one passed on.
template <typename result> void ignore_result(result /*unused*/) {}

#endif
