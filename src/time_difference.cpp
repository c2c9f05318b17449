// SPDX-License-Identifier: MIT
#include <errno.h>
#include <stdlib.h>

#include "commands.h"
#include "outcome.h"

namespace {

constexpr long long billion = 1000000000;

// t2 - t1 in nanoseconds as four digits in base 10^9, the least
// significant first: the nanoseconds, then three digits of whole seconds.
// The whole seconds of two 64-bit time stamps can pass 2^64, yet every
// digit here fits a 64-bit word, on 32-bit targets as on 64-bit ones.
struct difference_digits {
    long long digit[4];
};

// The grammar of "%ld", which is that of strtol in base 10, but a number
// beyond 64 bits is refused rather than silently clamped.
bool convert(const char* entry, long long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = strtoll(entry, &end, 10);
    return end != entry && errno != ERANGE;
}

// Adds sign * value * 10^(9 * place). Each of the value's three digits
// takes its sign, so no digit can overflow before the carries.
void add(difference_digits* difference, int place, long long sign, long long value)
{
    difference->digit[place] += sign * (value % billion);
    difference->digit[place + 1] += sign * (value / billion % billion);
    difference->digit[place + 2] += sign * (value / billion / billion);
}

// Carries until every digit but the top one lies in 0 to 10^9 - 1; the
// top one then has the sign of the whole.
void carry(difference_digits* difference)
{
    for (int place = 0; place < 3; ++place) {
        long long carried = difference->digit[place] / billion;
        if (difference->digit[place] % billion < 0) {
            --carried;
        }
        difference->digit[place] -= carried * billion;
        difference->digit[place + 1] += carried;
    }
}

// sign * (t2 - t1), carried.
difference_digits scaled_difference(long long sign, long long sec1, long long nsec1, long long sec2,
                                    long long nsec2)
{
    difference_digits difference{};
    add(&difference, 1, sign, sec2);
    add(&difference, 1, -sign, sec1);
    add(&difference, 0, sign, nsec2);
    add(&difference, 0, -sign, nsec1);
    carry(&difference);
    return difference;
}

// A magnitude as "%.9lf" would print it, with the sign in front.
outcome difference_line(bool negative, const difference_digits& magnitude)
{
    char text[sizeof outcome::line];
    char* end = text + sizeof text;
    char* start = end;
    *--start = '\n';
    start = write_decimal(start, static_cast<unsigned long long>(magnitude.digit[0]), 9);
    *--start = '.';
    int top = 3;
    while (top > 1 && magnitude.digit[top] == 0) {
        --top;
    }
    for (int place = 1; place <= top; ++place) {
        start = write_decimal(start, static_cast<unsigned long long>(magnitude.digit[place]),
                              place == top ? 1 : 9);
    }
    if (negative) {
        *--start = '-';
    }
    return success(start, end);
}

}  // namespace

outcome time_difference(int entry_count, const char* const entries[])
{
    if (entry_count < 4) {
        return failure("Invalid number of inputs for time stamp difference.\n");
    }

    long long sec1 = 0;
    long long nsec1 = 0;
    long long sec2 = 0;
    long long nsec2 = 0;
    if (!convert(entries[0], &sec1) || !convert(entries[1], &nsec1) || !convert(entries[2], &sec2) ||
        !convert(entries[3], &nsec2)) {
        return failure("Invalid time stamp input.\n");
    }

    difference_digits difference = scaled_difference(1, sec1, nsec1, sec2, nsec2);
    bool negative = difference.digit[3] < 0;
    return difference_line(negative, negative ? scaled_difference(-1, sec1, nsec1, sec2, nsec2) : difference);
}
