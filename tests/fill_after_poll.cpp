// SPDX-License-Identifier: MIT
// Preloaded into bash: once poll has seen room on standard output, another
// writer takes it all, so that the write which follows waits after all.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

extern "C" int poll(pollfd* descriptors, nfds_t count, int timeout)
{
    using poll_call = int (*)(pollfd*, nfds_t, int);
    const int ready = reinterpret_cast<poll_call>(dlsym(RTLD_NEXT, "poll"))(descriptors, count, timeout);
    if (ready > 0 && descriptors[0].fd == STDOUT_FILENO && (descriptors[0].revents & POLLOUT) != 0) {
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        // The filler that the test skips; whole buffers first, then what is
        // left of the last one.
        char filler[4096];
        std::memset(filler, '.', sizeof filler);
        for (std::size_t block = sizeof filler; block > 0; block /= 2) {
            while (write(STDOUT_FILENO, filler, block) > 0) {
            }
        }
        fcntl(STDOUT_FILENO, F_SETFL, flags);
    }
    return ready;
}
