// SPDX-License-Identifier: MIT
#include <limits.h>
#include <stddef.h>

#include "internal.h"

namespace {

constexpr long long billion = 1000000000;

// The entries and their difference are worked in base 10^9, the least
// significant digit first: a value of 64 bits is three such digits, and
// t2 - t1 in nanoseconds is four, the nanoseconds and three of whole
// seconds. The whole seconds of two 64-bit time stamps can pass 2^64, yet
// every digit here fits a 64-bit word, on 32-bit targets as on 64-bit
// ones.
struct entry_digits {
    long long digit[3];  // each with the sign of the entry
};
struct difference_digits {
    long long digit[4];
};

// C's isspace in the POSIX locale: blank, \t, \n, \v, \f and \r.
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of a digit, one of '0' to '9', in the type that the digits
// are summed in.
unsigned long long digit_value(char c)
{
    return static_cast<unsigned long long>(static_cast<unsigned char>(c)) - '0';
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

// A signed value in digits, from its sign and magnitude: the magnitude of
// LLONG_MIN is no long long, but each of its digits is.
constexpr entry_digits split(bool negative, unsigned long long magnitude)
{
    const long long sign = negative ? -1 : 1;
    return {{sign * static_cast<long long>(magnitude % billion),
             sign * static_cast<long long>(magnitude / billion % billion),
             sign * static_cast<long long>(magnitude / billion / billion)}};
}

// The grammar of "%ld", which is that of strtol in base 10, but a number
// beyond 64 bits is refused rather than silently clamped. By hand: musl's
// strtoll goes through its scanner for every base, and took a quarter of
// a run of `d`.
bool convert(const char* entry, entry_digits* value)
{
    while (is_space(*entry)) {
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
    *value = split(negative, magnitude);
    return true;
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

// t2 - t1, digit by digit, then carried: the seconds stand a place above
// the nanoseconds.
constexpr difference_digits difference_of(const entry_digits& sec1, const entry_digits& nsec1,
                                          const entry_digits& sec2, const entry_digits& nsec2)
{
    difference_digits difference{};
    for (int place = 0; place < 3; ++place) {
        difference.digit[place] += nsec2.digit[place] - nsec1.digit[place];
        difference.digit[place + 1] += sec2.digit[place] - sec1.digit[place];
    }
    carry(&difference);
    return difference;
}

// The longest line, of the entries' extremes either way round: a sign, the
// top digit, two digits of nine, the point, nine decimals and the newline.
constexpr entry_digits most_negative = split(true, static_cast<unsigned long long>(LLONG_MAX) + 1);
constexpr entry_digits most_positive = split(false, LLONG_MAX);
constexpr difference_digits extreme =
    difference_of(most_negative, most_negative, most_positive, most_positive);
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

    entry_digits sec1{};
    entry_digits nsec1{};
    entry_digits sec2{};
    entry_digits nsec2{};
    if (!convert(entries[0], &sec1) || !convert(entries[1], &nsec1) || !convert(entries[2], &sec2) ||
        !convert(entries[3], &nsec2)) {
        return failure("Invalid time stamp input.\n");
    }

    // A negative difference is printed as the magnitude of t1 - t2.
    const difference_digits difference = difference_of(sec1, nsec1, sec2, nsec2);
    const bool negative = difference.digit[3] < 0;
    return difference_line(negative, negative ? difference_of(sec2, nsec2, sec1, nsec1) : difference);
}
