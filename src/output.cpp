// SPDX-License-Identifier: MIT
// How both front ends hand an outcome to the standard streams.

#include <poll.h>
#include <unistd.h>

#include <errno.h>

#include "output.h"

namespace {

enum class line_written : unsigned char { whole, failed, gave_way };

// Whether a write to the descriptor would get through at once, and raise
// no SIGPIPE. A line is shorter than PIPE_BUF, so a pipe that takes any
// of it takes all of it.
bool takes_a_line_at_once(int descriptor)
{
    pollfd ready{descriptor, POLLOUT, 0};
    return poll(&ready, 1, 0) == 1 && ready.revents == POLLOUT;
}

line_written write_line(const char* text, size_t length, const signal_handling* signals)
{
    if (signals != nullptr && length > 0 && signals->signal_waiting() &&
        !takes_a_line_at_once(STDOUT_FILENO)) {
        return line_written::gave_way;
    }
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            if (signals != nullptr) {
                return line_written::gave_way;
            }
            continue;
        }
        if (written <= 0) {
            return line_written::failed;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return line_written::whole;
}

void write_message(const outcome* result)
{
    if (result->message_pieces > 0) {
        // A message that cannot be written has nowhere left to be reported.
        // Fortified headers warn about a result cast to void, not one named.
        ssize_t unreported = writev(STDERR_FILENO, result->message, result->message_pieces);
        static_cast<void>(unreported);
    }
}

}  // namespace

int deliver(const outcome* result, const signal_handling* signals)
{
    const line_written line = write_line(result->line, result->line_length, signals);
    if (line == line_written::whole) {
        write_message(result);
        return result->status;
    }
    if (line == line_written::gave_way) {
        signals->act_on_signal();
    }
    const outcome failed = output_failure();
    if (line == line_written::failed || takes_a_line_at_once(STDERR_FILENO)) {
        write_message(&failed);
    }
    return failed.status;
}
