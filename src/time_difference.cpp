// SPDX-License-Identifier: MIT
#include <limits.h>
#include <stddef.h>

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

// C's isspace in the POSIX locale.
bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A character's distance from '0': 0 to 9 for a digit, more for any
// other.
unsigned digit_value(char c)
{
    return static_cast<unsigned char>(c - '0');
}

bool is_digit(char c)
{
    return digit_value(c) <= 9;
}

// An unsigned 64-bit number holds any 19 decimal digits.
constexpr ptrdiff_t most_digits = 19;

// Reads the digits at `text` into a magnitude, which fails beyond
// `largest`. Leading zeros apart, more than most_digits digits fail:
// they may have wrapped the unsigned sum around, which is harmless, so
// that no digit needs a test of its own.
bool read_magnitude(const char* text, unsigned long long largest, unsigned long long* magnitude)
{
    while (*text == '0') {
        ++text;
    }
    const char* end = text;
    unsigned long long read = 0;
    for (; is_digit(*end); ++end) {
        read = read * 10 + digit_value(*end);
    }
    *magnitude = read;
    return end - text <= most_digits && read <= largest;
}

// The magnitude of LLONG_MIN is no long long, one less is.
long long signed_value(bool negative, unsigned long long magnitude)
{
    return negative && magnitude != 0 ? -static_cast<long long>(magnitude - 1) - 1
                                      : static_cast<long long>(magnitude);
}

// The grammar of "%ld", which is that of strtol in base 10, but a number
// beyond 64 bits is refused rather than silently clamped. By hand: musl's
// strtoll goes through its scanner for every base, and took a quarter of
// a run of `d`.
bool convert(const char* entry, long long* value)
{
    while (is_blank(*entry)) {
        ++entry;
    }
    const bool negative = *entry == '-';
    if (*entry == '-' || *entry == '+') {
        ++entry;
    }
    const unsigned long long largest = LLONG_MAX;
    unsigned long long magnitude = 0;
    if (!is_digit(*entry) || !read_magnitude(entry, negative ? largest + 1 : largest, &magnitude)) {
        return false;
    }
    *value = signed_value(negative, magnitude);
    return true;
}

// Adds sign * value * 10^(9 * place). Each of the value's three digits
// takes its sign, so no digit can overflow before the carries.
constexpr void add(difference_digits* difference, int place, long long sign, long long value)
{
    difference->digit[place] += sign * (value % billion);
    difference->digit[place + 1] += sign * (value / billion % billion);
    difference->digit[place + 2] += sign * (value / billion / billion);
}

// Carries until every digit but the top one lies in 0 to 10^9 - 1; the
// top one then has the sign of the whole.
constexpr void carry(difference_digits* difference)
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
constexpr difference_digits scaled_difference(long long sign, long long sec1, long long nsec1, long long sec2,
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

// The longest line, of the entries' extremes either way round: a sign, the
// top digit, two digits of nine, the point, nine decimals and the newline.
constexpr difference_digits extreme = scaled_difference(1, LLONG_MIN, LLONG_MIN, LLONG_MAX, LLONG_MAX);
static_assert(1 + decimal_digits(static_cast<unsigned long long>(extreme.digit[3])) + 9 + 9 + 1 + 9 + 1 ==
                  longest_line,
              "longest_line is the length of the longest line of d");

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
