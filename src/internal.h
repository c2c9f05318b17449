// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_INTERNAL_H
#define RTSTAMP_INTERNAL_H

#include "rtstamp.h"

// What the core's files share beyond rtstamp.h; the front ends take
// failure() from it for messages of their own. The core includes only the
// C library's headers: the executable compiles it against musl's.

constexpr int error_status = 255;

// The commands behind the dispatch; `entries` holds what follows the
// command word.
outcome clock_reading();
outcome time_difference(int entry_count, const char* const entries[]);

// A result line, or one message line and status 255.
outcome success(const char* start, const char* end);
outcome failure(const char* message);

// A literal, or an entry of the argument vector.
iovec message_piece(const char* text);

// Writes at least `minimum_digits` digits of `value` in front of `end`,
// and returns where they start.
char* write_decimal(char* end, unsigned long long value, int minimum_digits);

constexpr int decimal_digits(unsigned long long value)
{
    return value < 10 ? 1 : 1 + decimal_digits(value / 10);
}

#endif
