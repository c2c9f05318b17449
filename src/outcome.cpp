// SPDX-License-Identifier: MIT
// How the commands make their outcomes, and write their numbers.

#include <string.h>

#include "internal.h"

// Outcomes are returned by value: success copies the line in, while failure only points at its
// text, which must outlive the outcome. Numbers are written backwards from `end`, last digit
// first.
outcome success(const char* start, const char* end)
{
    outcome result{};
    result.line_length = static_cast<size_t>(end - start);
    memcpy(result.line, start, result.line_length);
    return result;
}

outcome failure(const char* message)
{
    outcome result{};
    result.status = error_status;
    result.message[0] = message_piece(message);
    result.message_pieces = 1;
    return result;
}

iovec message_piece(const char* text)
{
    return {const_cast<char*>(text), strlen(text)};
}

char* write_decimal(char* end, unsigned long long value, int minimum_digits)
{
    char* const padded = end - minimum_digits;
    // Two digits a division: half as many of them.
    for (; value >= 100; value /= 100) {
        // 1205 gives the pair 5, written as '5' then '0' before it, and leaves 12.
        const auto pair = static_cast<unsigned>(value % 100);
        *--end = static_cast<char>('0' + pair % 10);
        *--end = static_cast<char>('0' + pair / 10);
    }
    // One or two digits remain; a value of 0 still gets its '0'.
    if (value >= 10) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    *--end = static_cast<char>('0' + value);
    // With a minimum of 9, 1205 becomes 000001205; a longer number is already past `padded` and
    // stays uncut.
    while (end > padded) {
        *--end = '0';
    }
    return end;
}
