#include <cstdio>
#include <ctime>

#include "commands.h"

int clock_reading(int /*argc*/, char* /*argv*/[])
{
    timespec time_stamp{};
    if (clock_gettime(CLOCK_REALTIME, &time_stamp) != 0) {
        std::fputs("Real time clock could not be read.\n", stderr);
        return -1;
    }
    std::fprintf(stdout, "%lld %lld\n", static_cast<long long>(time_stamp.tv_sec),
                 static_cast<long long>(time_stamp.tv_nsec));
    return 0;
}
