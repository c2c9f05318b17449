// SPDX-License-Identifier: MIT
// Preloaded into bash, each call of ppoll raises SIGUSR1 just before it
// waits: the signal comes after every look at what is waiting, and before
// the wait that it must cut short. Built as glibc declares ppoll
// unfortified, as it is defined here; a builtin built with
// _FORTIFY_SOURCE calls __ppoll_chk, interposed too.
#undef _FORTIFY_SOURCE
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>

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

extern "C" int __ppoll_chk(pollfd* descriptors, nfds_t count, const timespec* timeout, const sigset_t* mask,
                           std::size_t room)
{
    if (room / sizeof *descriptors < count) {
        std::abort();
    }
    return ppoll(descriptors, count, timeout, mask);
}
