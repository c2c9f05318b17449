// SPDX-License-Identifier: MIT
// Preloaded into a dynamically linked rtstamp, the real-time clock reads
// CLOCK_SECONDS and CLOCK_NANOSECONDS, which each clock's build names.
#include <climits>
#include <ctime>

extern "C" int clock_gettime(clockid_t /*clock*/, timespec* time_stamp) noexcept
{
    time_stamp->tv_sec = CLOCK_SECONDS;
    time_stamp->tv_nsec = CLOCK_NANOSECONDS;
    return 0;
}
