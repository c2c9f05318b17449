// SPDX-License-Identifier: MIT
// Preloaded into bash: a filter of system calls, as a container's may be,
// fails every call that REFUSED_CALLS names with REFUSED_ERROR from the
// start, as each filter's build names them.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

// Where the machine has no poll, glibc's poll is ppoll.
#ifndef SYS_poll
#define SYS_poll SYS_ppoll
#endif

namespace {

__attribute__((constructor)) void refuse_calls()
{
    const unsigned refused[] = {REFUSED_CALLS};
    const unsigned count = std::size(refused);
    // The call's number, a test for each refused one that jumps to the
    // refusal, and the two answers.
    sock_filter program[2 + std::size(refused) + 1]{};
    program[0] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (unsigned index = 0; index < count; ++index) {
        program[1 + index] =
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused[index], static_cast<unsigned char>(count - index), 0);
    }
    program[1 + count] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[2 + count] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | REFUSED_ERROR);
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
}

}  // namespace
