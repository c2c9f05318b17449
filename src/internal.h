// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_INTERNAL_H
#define RTSTAMP_INTERNAL_H

#include <stddef.h>

#include "rtstamp.h"

// What the core's files and the front ends share beyond rtstamp.h. The
// core includes only the C library's headers: the executable compiles it
// against musl's.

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

// A line that does not get out whole becomes the output failure: a script
// must not take a lost or cut result for a good one.
int deliver(const outcome* result);
outcome output_failure();
// 0, or the errno of the write that stopped it.
int write_whole(const char* text, size_t length);
// A message that cannot be written has nowhere left to be reported.
void write_message(const outcome* result);

// musl's static start-up leaves a static executable's RELRO range
// writable, where a dynamic loader and glibc's make it read-only: the musl
// executable does so itself, before anything reads its arguments, and
// ends with status 127 where it cannot, as they do.
#ifdef RTSTAMP_PROTECT_RELRO
void protect_relro();
#else
inline void protect_relro() {}
#endif

#endif
