// SPDX-License-Identifier: MIT
// Preloaded into a dynamically linked rtstamp, the real-time clock reads
// what CLOCK_READING holds: the seconds and the nanoseconds, a blank
// apart, as the test sets them. A reading it cannot take whole aborts the
// run, which no row expects, rather than pass for a clock's answer.
#include <cerrno>
#include <cstdlib>
#include <ctime>

extern "C" int clock_gettime(clockid_t /*clock*/, timespec* time_stamp) noexcept
{
    const char* const reading = std::getenv("CLOCK_READING");
    if (reading == nullptr) {
        std::abort();
    }
    char* seconds_end = nullptr;
    char* nanoseconds_end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(reading, &seconds_end, 10);
    const long nanoseconds = std::strtol(seconds_end, &nanoseconds_end, 10);
    if (errno != 0 || seconds_end == reading || *seconds_end != ' ' || nanoseconds_end == seconds_end ||
        *nanoseconds_end != '\0') {
        std::abort();
    }
    time_stamp->tv_sec = seconds;
    time_stamp->tv_nsec = nanoseconds;
    return 0;
}
