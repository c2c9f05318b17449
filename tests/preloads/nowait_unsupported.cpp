// SPDX-License-Identifier: MIT
// Preloaded into bash: pwritev2 refuses RWF_NOWAIT on pipes and sockets,
// as kernels before 6.4 do on pipes, after the test of the access mode that
// comes first in every kernel.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>

#include "preload.h"

extern "C" ssize_t pwritev2(int descriptor, const iovec* pieces, int count, off_t offset, int flags)
{
    struct stat file {};
    if ((flags & RWF_NOWAIT) != 0 && fstat(descriptor, &file) == 0 &&
        (S_ISFIFO(file.st_mode) || S_ISSOCK(file.st_mode))) {
        const int access = fcntl(descriptor, F_GETFL);
        errno = access != -1 && (access & O_ACCMODE) == O_RDONLY ? EBADF : EOPNOTSUPP;
        return -1;
    }
    using write_call = ssize_t (*)(int, const iovec*, int, off_t, int);
    return next<write_call>("pwritev2")(descriptor, pieces, count, offset, flags);
}
