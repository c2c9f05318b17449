// SPDX-License-Identifier: MIT
// Preloaded into a dynamically linked rtstamp, the real-time clock reads
// the earliest second that a 64-bit time_t holds, and its last nanosecond:
// the widest reading there is.
#include <climits>
#include <ctime>

extern "C" int clock_gettime(clockid_t /*clock*/, timespec* time_stamp) noexcept
{
    time_stamp->tv_sec = LLONG_MIN;
    time_stamp->tv_nsec = 999999999;
    return 0;
}
