// SPDX-License-Identifier: MIT
// How the commands make their outcomes, and write their numbers.

#include <limits.h>
#include <string.h>

#include "outcome.h"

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
    while (value > UINT_MAX) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    // The rest in 32 bits and two digits a division: cheaper divisions,
    // and half as many.
    auto rest = static_cast<unsigned>(value);
    while (rest >= 100) {
        const unsigned pair = rest % 100;
        rest /= 100;
        *--end = static_cast<char>('0' + pair % 10);
        *--end = static_cast<char>('0' + pair / 10);
    }
    if (rest >= 10) {
        *--end = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    *--end = static_cast<char>('0' + rest);
    while (end > padded) {
        *--end = '0';
    }
    return end;
}
