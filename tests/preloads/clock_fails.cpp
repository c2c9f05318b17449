// SPDX-License-Identifier: MIT
// Preloaded into a dynamically linked rtstamp, the real-time clock cannot
// be read.
#include <cerrno>
#include <ctime>

extern "C" int clock_gettime(clockid_t /*clock*/, timespec* /*time_stamp*/) noexcept
{
    errno = EINVAL;
    return -1;
}
