// SPDX-License-Identifier: MIT
// Preloaded into a dynamically linked rtstamp, the real-time clock reads
// 2200-01-01 00:00:00 UTC and 5 nanoseconds.
#include <ctime>

extern "C" int clock_gettime(clockid_t /*clock*/, timespec* time_stamp) noexcept
{
    time_stamp->tv_sec = 7258118400;
    time_stamp->tv_nsec = 5;
    return 0;
}
