// SPDX-License-Identifier: MIT
// Preloaded into bash: another writer fills the test's pipe just before
// each write to it, and each ask, so that the write waits after all where
// poll had seen room, and an ask after a wait finds the room taken.
// printf's write, which the C library makes inside, meets a full pipe in
// its place.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "preload.h"

namespace {

using write_call = ssize_t (*)(int, const void*, size_t);
const write_call real_write = next<write_call>("write");

void fill(int descriptor)
{
    if (is_the_tested_pipe(descriptor)) {
        const int flags = fcntl(descriptor, F_GETFL);
        fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
        // The filler that the test skips; whole buffers first, then what is
        // left of the last one.
        char filler[4096];
        std::memset(filler, '.', sizeof filler);
        for (std::size_t block = sizeof filler; block > 0; block /= 2) {
            while (real_write(descriptor, filler, block) > 0) {
            }
        }
        fcntl(descriptor, F_SETFL, flags);
    }
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void* text, size_t length)
{
    fill(descriptor);
    return real_write(descriptor, text, length);
}

extern "C" ssize_t pwritev2(int descriptor, const iovec* pieces, int count, off_t offset, int flags)
{
    fill(descriptor);
    using write_call = ssize_t (*)(int, const iovec*, int, off_t, int);
    return next<write_call>("pwritev2")(descriptor, pieces, count, offset, flags);
}
