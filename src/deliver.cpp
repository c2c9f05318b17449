// SPDX-License-Identifier: MIT
// The executable's delivery, which the builtin's builds on.

#include <sys/uio.h>
#include <unistd.h>

#include <errno.h>

#include "deliver.h"
#include "internal.h"

// Sends the result line to standard output first and the message to standard error after it; a
// line cut short swaps the outcome's own message and status for the output failure.
outcome output_failure()
{
    return failure("Output could not be written.\n");
}

int write_whole(const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        // A count of zero sets no errno, so EIO keeps it apart from success. EINTR is returned,
        // not retried: write_as_printf tells a signal by it.
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

void write_message(const outcome* result)
{
    if (result->message_pieces > 0) {
        ignore_result(writev(STDERR_FILENO, result->message, result->message_pieces));
    }
}

int finish_delivery(const outcome* result, bool line_delivered)
{
    if (!line_delivered) {
        const outcome failed = output_failure();
        write_message(&failed);
        return failed.status;
    }
    write_message(result);
    return result->status;
}

int deliver(const outcome* result)
{
    // An empty line makes no write and counts as delivered, so a failure keeps its own message.
    return finish_delivery(result, write_whole(result->line, result->line_length) == 0);
}
