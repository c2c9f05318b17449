// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_COMMANDS_H
#define RTSTAMP_COMMANDS_H

#include "rtstamp.h"

// The two commands behind the dispatch in rtstamp.cpp, and what they share.

outcome clock_reading();
// `entries` holds what follows the command word.
outcome time_difference(int entry_count, const char* const entries[]);

// The outcomes of the commands: a result line, or one message line and
// status 255.
outcome success(const char* start, const char* end);
outcome failure(const char* message);

// Writes `value` in decimal, at least `minimum_digits` of it, in front of
// `end`, and returns where the digits start.
char* write_decimal(char* end, unsigned long long value, int minimum_digits);

#endif
