// SPDX-License-Identifier: MIT
// How both front ends hand an outcome to the standard streams.

#include <unistd.h>

#include <errno.h>

#include "output.h"

namespace {

bool write_line(const char* text, size_t length, interrupt_check gives_way)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR && (gives_way == nullptr || !gives_way())) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int deliver(const outcome* result, interrupt_check gives_way)
{
    if (!write_line(result->line, result->line_length, gives_way)) {
        const outcome failed = output_failure();
        return deliver(&failed, gives_way);
    }
    if (result->message_pieces > 0) {
        // A message that cannot be written has nowhere left to be reported.
        // Fortified headers warn about a result cast to void, not one named.
        ssize_t unreported = writev(STDERR_FILENO, result->message, result->message_pieces);
        static_cast<void>(unreported);
    }
    return result->status;
}
