// SPDX-License-Identifier: MIT
// The builtin's delivery: a line that would wait gives way to a signal.
//
// Whether a write would wait is asked of the kernel, on the descriptor
// itself where it can say: pwritev2 with RWF_NOWAIT, which pipes take
// since Linux 6.4, and sockets too; send with MSG_DONTWAIT on a socket.
// A FIFO, and a pipe on an older kernel, are asked through a second,
// non-blocking open of the same file, since the descriptor's own open file
// is shared with processes whose writes must go on waiting. A terminal or
// a file cannot be asked: poll's answer stands.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <errno.h>

#include "deliver.h"
#include "give_way.h"

namespace {

// What a write came to. A line is far shorter than PIPE_BUF, which a pipe
// takes whole or not at all, and than a socket's buffer.
enum class written : unsigned char {
    whole,
    failed,      // for good: the output failure, or SIGPIPE
    would_wait,  // nothing: the kernel says that the write would wait
    unasked,     // nothing: no way to ask applies
    gave_way,    // nothing: a signal came first
};

written came_to(ssize_t result, const iovec* pieces, int count)
{
    if (result < 0) {
        return errno == EAGAIN ? written::would_wait : written::failed;
    }
    size_t length = 0;
    for (int piece = 0; piece < count; ++piece) {
        length += pieces[piece].iov_len;
    }
    return static_cast<size_t>(result) == length ? written::whole : written::failed;
}

// The reopened file must be the descriptor's own, open for writing: /proc
// may be missing, another one, or hold something else under the name.
written write_through_reopened(int descriptor, const struct stat& file, const iovec* pieces, int count)
{
    const int access = fcntl(descriptor, F_GETFL);
    if (access == -1 || (access & O_ACCMODE) == O_RDONLY) {
        return written::failed;
    }
    char path[] = "/proc/self/fd/?";
    path[sizeof path - 2] = static_cast<char>('0' + descriptor);
    const int reopened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened == -1) {
        return written::unasked;
    }
    struct stat same {};
    written result = written::unasked;
    if (fstat(reopened, &same) == 0 && same.st_dev == file.st_dev && same.st_ino == file.st_ino) {
        result = came_to(writev(reopened, pieces, count), pieces, count);
    }
    close(reopened);
    return result;
}

msghdr message_of(const iovec* pieces, int count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    return message;
}

written write_without_waiting(int descriptor, const iovec* pieces, int count)
{
    const ssize_t result = pwritev2(descriptor, pieces, count, -1, RWF_NOWAIT);
    // EOPNOTSUPP from a file that cannot take RWF_NOWAIT; EINVAL and
    // ENOSYS from a kernel, or a filter of system calls, that knows neither.
    if (result >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) {
        return came_to(result, pieces, count);
    }
    struct stat file {};
    if (fstat(descriptor, &file) != 0) {
        return written::failed;
    }
    if (S_ISSOCK(file.st_mode)) {
        const msghdr message = message_of(pieces, count);
        return came_to(sendmsg(descriptor, &message, MSG_DONTWAIT), pieces, count);
    }
    return S_ISFIFO(file.st_mode) ? write_through_reopened(descriptor, file, pieces, count)
                                  : written::unasked;
}

// With the caller's mask: a signal interrupts a write that waits after
// all, as where another writer took the room that poll saw first, and
// SIGPIPE ends the shell here as it ends printf's write. bash restarts a
// write that SIGCHLD or SIGWINCH interrupts.
written write_or_give_way(const char* text, size_t length)
{
    const int error = write_whole(text, length);
    if (error == EINTR) {
        return written::gave_way;
    }
    return error == 0 ? written::whole : written::failed;
}

// Where poll sees a free buffer, or an error for the write to report, the
// line is written at once, as most lines are. Else the write is asked, and
// every signal stays blocked from then to the wait, which lets in all but
// SIGCHLD and SIGWINCH: one that came in between would otherwise be
// handled there, and the wait go on for a reader that may never come. So
// any signal that ends the wait is one to give way to, including a SIGINT
// that bash records only for itself, as while `wait` runs a trap.
written write_giving_way(const char* text, size_t length, bool (*signal_pending)())
{
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, 0) != 0) {
        return write_or_give_way(text, length);
    }
    sigset_t every_signal;
    sigset_t caller_mask;
    sigfillset(&every_signal);
    sigprocmask(SIG_BLOCK, &every_signal, &caller_mask);
    sigset_t wait_mask = caller_mask;
    sigaddset(&wait_mask, SIGCHLD);
    sigaddset(&wait_mask, SIGWINCH);

    const iovec line{const_cast<char*>(text), length};
    written result = write_without_waiting(STDOUT_FILENO, &line, 1);
    if ((result == written::would_wait || result == written::unasked) && signal_pending()) {
        result = written::gave_way;
    }
    while (result == written::would_wait) {
        result = ppoll(&room, 1, nullptr, &wait_mask) > 0 ? write_without_waiting(STDOUT_FILENO, &line, 1)
                                                          : written::gave_way;
    }
    if (result == written::unasked && ppoll(&room, 1, nullptr, &wait_mask) <= 0) {
        result = written::gave_way;
    }
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    return result == written::unasked ? write_or_give_way(text, length) : result;
}

}  // namespace

int deliver_giving_way(const outcome* result, bool (*signal_pending)())
{
    const written line = result->line_length > 0
                             ? write_giving_way(result->line, result->line_length, signal_pending)
                             : written::whole;
    if (line == written::gave_way) {
        return line_gave_way;
    }
    if (line != written::whole) {
        const outcome failed = output_failure();
        write_message(&failed);
        return failed.status;
    }
    write_message(result);
    return result->status;
}

int report_lost_line()
{
    const outcome failed = output_failure();
    struct stat file {};
    if (fstat(STDERR_FILENO, &file) == 0 && S_ISSOCK(file.st_mode)) {
        // A peer that shut its reading down would raise SIGPIPE.
        const msghdr message = message_of(failed.message, failed.message_pieces);
        static_cast<void>(sendmsg(STDERR_FILENO, &message, MSG_DONTWAIT | MSG_NOSIGNAL));
        return failed.status;
    }
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&room, 1, 0);
    // Anything beside POLLOUT, such as the POLLERR of a pipe whose reader
    // has gone, means a write that fails or raises SIGPIPE.
    if (ready == 1 && room.revents == POLLOUT) {
        write_message(&failed);
    } else if (ready == 0) {
        write_without_waiting(STDERR_FILENO, failed.message, failed.message_pieces);
    }
    return failed.status;
}
