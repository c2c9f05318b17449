// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_OUTCOME_H
#define RTSTAMP_OUTCOME_H

#include "rtstamp.h"

constexpr int error_status = 255;

// How the commands make their outcomes: a result line, or one message line
// and status 255.
outcome success(const char* start, const char* end);
outcome failure(const char* message);

// A piece of a message: a literal, or an entry of the argument vector.
iovec message_piece(const char* text);

// Writes `value` in decimal, at least `minimum_digits` of it, in front of
// `end`, and returns where the digits start.
char* write_decimal(char* end, unsigned long long value, int minimum_digits);

// How many digits write_decimal writes of `value` with no minimum.
constexpr int decimal_digits(unsigned long long value)
{
    return value < 10 ? 1 : 1 + decimal_digits(value / 10);
}

#endif
