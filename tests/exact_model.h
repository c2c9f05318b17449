// SPDX-License-Identifier: MIT
// An exact model of `d` for the tests and the fuzzer: the difference is
// worked out in decimal digits, as on paper, so that it shares no
// arithmetic with the tool and needs no integer type wider than the
// target has.
#ifndef RTSTAMP_EXACT_MODEL_H
#define RTSTAMP_EXACT_MODEL_H

#include <optional>
#include <string>

namespace exact_model {

// A signed integer: its sign and its decimal digits, most significant
// first, with no leading zero ("0" for zero, which is never negative).
struct decimal {
    bool negative;
    std::string digits;
};

inline std::string without_leading_zeros(const std::string& digits)
{
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

inline bool is_less(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

inline std::string add_magnitudes(const std::string& a, const std::string& b)
{
    std::string sum;
    int carried = 0;
    for (std::size_t place = 0; place < a.size() || place < b.size() || carried != 0; ++place) {
        int digit = carried;
        digit += place < a.size() ? a[a.size() - 1 - place] - '0' : 0;
        digit += place < b.size() ? b[b.size() - 1 - place] - '0' : 0;
        sum.insert(sum.begin(), static_cast<char>('0' + digit % 10));
        carried = digit / 10;
    }
    return without_leading_zeros(sum);
}

// a - b for a no smaller than b.
inline std::string subtract_magnitudes(const std::string& a, const std::string& b)
{
    std::string difference;
    int borrowed = 0;
    for (std::size_t place = 0; place < a.size(); ++place) {
        int digit = a[a.size() - 1 - place] - '0' - borrowed;
        digit -= place < b.size() ? b[b.size() - 1 - place] - '0' : 0;
        borrowed = digit < 0 ? 1 : 0;
        difference.insert(difference.begin(), static_cast<char>('0' + digit + 10 * borrowed));
    }
    return without_leading_zeros(difference);
}

inline decimal add(const decimal& a, const decimal& b)
{
    if (a.negative == b.negative) {
        std::string digits = add_magnitudes(a.digits, b.digits);
        return {a.negative && digits != "0", digits};
    }
    if (is_less(a.digits, b.digits)) {
        return {b.negative, subtract_magnitudes(b.digits, a.digits)};
    }
    std::string digits = subtract_magnitudes(a.digits, b.digits);
    return {a.negative && digits != "0", digits};
}

inline decimal negated(decimal value)
{
    value.negative = !value.negative && value.digits != "0";
    return value;
}

// An entry as "%ld" reads it, or nothing where the entry is no number in
// the signed 64-bit range.
inline std::optional<decimal> convert(const std::string& entry)
{
    std::size_t at = entry.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    bool negative = entry[at] == '-';
    if (entry[at] == '-' || entry[at] == '+') {
        ++at;
    }
    std::size_t end = at;
    while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9') {
        ++end;
    }
    if (end == at) {
        return std::nullopt;
    }
    std::string digits = without_leading_zeros(entry.substr(at, end - at));
    if (is_less(negative ? "9223372036854775808" : "9223372036854775807", digits)) {
        return std::nullopt;
    }
    return decimal{negative && digits != "0", digits};
}

// The line that `d` prints for t2 - t1: sec2 - sec1 whole seconds and
// nsec2 - nsec1 nanoseconds, with nine decimals.
inline std::string difference_line(const decimal& sec1, const decimal& nsec1, const decimal& sec2,
                                   const decimal& nsec2)
{
    decimal seconds = add(sec2, negated(sec1));
    if (seconds.digits != "0") {
        seconds.digits += "000000000";
    }
    decimal total = add(seconds, add(nsec2, negated(nsec1)));
    std::string digits =
        std::string(total.digits.size() < 10 ? 10 - total.digits.size() : 0, '0') + total.digits;
    digits.insert(digits.size() - 9, ".");
    return (total.negative ? "-" : "") + digits + "\n";
}

}  // namespace exact_model

#endif
