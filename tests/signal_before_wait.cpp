// SPDX-License-Identifier: MIT
// Preloaded into bash, each call of ppoll raises SIGUSR1 just before it
// waits: the signal comes after every look at what is waiting, and before
// the wait that it must cut short.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

extern "C" int ppoll(pollfd* descriptors, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    raise(SIGUSR1);
    timespec left{};
    if (timeout != nullptr) {
        left = *timeout;
    }
    return static_cast<int>(
        syscall(SYS_ppoll, descriptors, count, timeout != nullptr ? &left : nullptr, mask, _NSIG / 8));
}
