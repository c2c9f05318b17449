// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdlib>

#include "commands.h"

namespace {

// Wide enough for t2 - t1 in nanoseconds for any two time stamps whose
// fields are signed 64-bit: no subtraction and no carry can overflow it.
__extension__ typedef __int128 nanosecond_count;
__extension__ typedef unsigned __int128 unsigned_nanosecond_count;

constexpr unsigned nanoseconds_per_second = 1000000000;

// The grammar of "%ld", which is that of strtol in base 10, but a number
// beyond 64 bits is refused rather than silently clamped.
bool convert(const char* entry, long long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(entry, &end, 10);
    return end != entry && errno != ERANGE;
}

// The difference as "%.9lf" would print its exact value. The whole
// seconds can pass 2^64, so they go out in chunks of nine digits.
outcome difference_line(nanosecond_count difference)
{
    unsigned_nanosecond_count magnitude = difference < 0 ? -static_cast<unsigned_nanosecond_count>(difference)
                                                         : static_cast<unsigned_nanosecond_count>(difference);

    char text[sizeof outcome::line];
    char* end = text + sizeof text;
    char* start = end;
    *--start = '\n';
    start = write_decimal(start, static_cast<unsigned>(magnitude % nanoseconds_per_second), 9);
    magnitude /= nanoseconds_per_second;
    *--start = '.';
    do {
        auto chunk = static_cast<unsigned>(magnitude % nanoseconds_per_second);
        magnitude /= nanoseconds_per_second;
        start = write_decimal(start, chunk, magnitude != 0 ? 9 : 1);
    } while (magnitude != 0);
    if (difference < 0) {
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
    return difference_line((nanosecond_count{sec2} - sec1) * nanoseconds_per_second +
                           (nanosecond_count{nsec2} - nsec1));
}
