// SPDX-License-Identifier: MIT
// Preloaded into bash: the test's pipe takes at most half of each write,
// as a TCP socket may, with or without waiting.
#include <sys/uio.h>
#include <unistd.h>

#include "preload.h"

namespace {

size_t at_most_half(size_t length)
{
    return length > 1 ? length / 2 : length;
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void* text, size_t length)
{
    using write_call = ssize_t (*)(int, const void*, size_t);
    static const write_call real_write = next<write_call>("write");
    return real_write(descriptor, text, is_the_tested_pipe(descriptor) ? at_most_half(length) : length);
}

extern "C" ssize_t pwritev2(int descriptor, const iovec* pieces, int count, off_t offset, int flags)
{
    using write_call = ssize_t (*)(int, const iovec*, int, off_t, int);
    static const write_call real_pwritev2 = next<write_call>("pwritev2");
    if (!is_the_tested_pipe(descriptor) || count < 1) {
        return real_pwritev2(descriptor, pieces, count, offset, flags);
    }
    const iovec half{pieces[0].iov_base, at_most_half(pieces[0].iov_len)};
    return real_pwritev2(descriptor, &half, 1, offset, flags);
}
