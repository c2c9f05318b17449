// SPDX-License-Identifier: MIT
#include <limits.h>
#include <time.h>

#include "internal.h"

// A time_t of 32 bits stops on 2038-01-19: CMakeLists.txt asks for 64
// where the system's C library needs asking, and musl's has them.
static_assert(sizeof(time_t) >= sizeof(long long), "time_t holds 64 bits, and readings past 2038");
// The longest line: a sign, the seconds of LLONG_MIN, a blank, nanoseconds
// below 10^9 and the newline.
static_assert(1 + decimal_digits(0 - static_cast<unsigned long long>(LLONG_MIN)) + 1 + 9 + 1 <= longest_line,
              "the longest line of n fits the outcome");

outcome clock_reading()
{
    timespec time_stamp{};
    if (clock_gettime(CLOCK_REALTIME, &time_stamp) != 0) {
        return failure("Real time clock could not be read.\n");
    }

    // "%ld %ld\n" by hand: the seconds may be negative on a clock set
    // before the Epoch, the nanoseconds never are.
    char text[sizeof outcome::line];
    char* end = text + sizeof text;
    char* start = end;
    *--start = '\n';
    start = write_decimal(start, static_cast<unsigned long long>(time_stamp.tv_nsec), 1);
    *--start = ' ';
    long long seconds = time_stamp.tv_sec;
    start = write_decimal(start,
                          seconds < 0 ? 0 - static_cast<unsigned long long>(seconds)
                                      : static_cast<unsigned long long>(seconds),
                          1);
    if (seconds < 0) {
        *--start = '-';
    }
    return success(start, end);
}
