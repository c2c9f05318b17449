// SPDX-License-Identifier: MIT
// How both front ends hand an outcome to the standard streams.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <errno.h>

#include "deliver.h"

namespace {

enum class line_written : unsigned char { whole, failed, gave_way };

// What a try to write without waiting came to. `ready`: poll promises
// that the write will not wait, or has an error for it to report.
enum class attempt : unsigned char { written, failed, would_wait, ready };

// A standard stream, and the path that opens what it writes to again.
struct stream {
    int descriptor;
    const char* path;
};

constexpr stream standard_output{STDOUT_FILENO, "/proc/self/fd/1"};
constexpr stream standard_error{STDERR_FILENO, "/proc/self/fd/2"};

// Writes the whole line, for however long that waits, unless a signal
// interrupts the write. No test reaches that: the executable's signals are
// ignored or at their default actions, as exec leaves them, which end it
// or let the write go on; the builtin's write waits only where another
// writer took the room that poll saw first.
line_written write_all(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            return line_written::gave_way;
        }
        if (written <= 0) {
            return line_written::failed;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return line_written::whole;
}

// Where the stream is a pipe, asks the write itself: through a second,
// non-blocking open of the pipe, since the stream's own open file is
// shared with processes whose writes must go on waiting. A text shorter
// than PIPE_BUF goes into a pipe whole or not at all. Where the stream is
// no pipe, or cannot be opened again (no /proc, or its reader has just
// gone), the answer is that the write would wait.
attempt write_without_waiting(const stream& to, const iovec* pieces, int count)
{
    struct stat file {};
    if (fstat(to.descriptor, &file) != 0 || !S_ISFIFO(file.st_mode)) {
        return attempt::would_wait;
    }
    const int pipe = open(to.path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (pipe == -1) {
        return attempt::would_wait;
    }
    size_t length = 0;
    for (int piece = 0; piece < count; ++piece) {
        length += pieces[piece].iov_len;
    }
    const ssize_t written = writev(pipe, pieces, count);
    const bool full = written < 0 && errno == EAGAIN;
    close(pipe);
    if (full) {
        return attempt::would_wait;
    }
    return written >= 0 && static_cast<size_t>(written) == length ? attempt::written : attempt::failed;
}

// Where poll sees a free buffer, or an error for the write to report, the
// line is written at once, as most lines are, for one system call more.
// poll counts only free buffers, so where it sees none, the write is asked
// first: the last buffer may still have room for the line. Else every
// signal stays blocked from the look at the pending signals to the wait,
// and ppoll lets them in only for the wait itself: one that came in between
// would otherwise be handled there, and the wait go on for a reader that
// may never come. A signal that interrupts the wait is looked at again;
// SIGCHLD and SIGWINCH are no reason to give way. Only a reader frees room,
// and a freed buffer ends the wait, so the write is not asked again.
line_written write_giving_way(const char* text, size_t length, bool (*signal_pending)())
{
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, 0) != 0) {
        return write_all(text, length);
    }
    sigset_t every_signal;
    sigset_t caller_mask;
    sigfillset(&every_signal);
    sigprocmask(SIG_BLOCK, &every_signal, &caller_mask);
    const iovec line{const_cast<char*>(text), length};
    attempt tried = write_without_waiting(standard_output, &line, 1);
    while (tried == attempt::would_wait && !signal_pending()) {
        if (ppoll(&room, 1, nullptr, &caller_mask) > 0) {
            tried = attempt::ready;
        }
    }
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    switch (tried) {
    case attempt::written:
        return line_written::whole;
    case attempt::failed:
        return line_written::failed;
    case attempt::would_wait:
        return line_written::gave_way;
    case attempt::ready:
        break;
    }
    // With the caller's mask, so that SIGPIPE ends the shell here as it
    // ends printf's write, and a signal interrupts a write that waits after
    // all, as where another writer took the free buffer first.
    return write_all(text, length);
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

int deliver(const outcome* result, bool (*signal_pending)())
{
    const line_written line = signal_pending == nullptr || result->line_length == 0
                                  ? write_all(result->line, result->line_length)
                                  : write_giving_way(result->line, result->line_length, signal_pending);
    if (line == line_written::whole) {
        write_message(result);
        return result->status;
    }
    if (line == line_written::gave_way) {
        return line_gave_way;
    }
    const outcome failed = output_failure();
    write_message(&failed);
    return failed.status;
}

int report_lost_line()
{
    const outcome failed = output_failure();
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&room, 1, 0);
    // Anything beside POLLOUT, such as the POLLERR of a pipe whose reader
    // has gone, means a write that fails or raises SIGPIPE.
    if (ready == 1 && room.revents == POLLOUT) {
        write_message(&failed);
    } else if (ready == 0) {
        write_without_waiting(standard_error, failed.message, failed.message_pieces);
    }
    return failed.status;
}
