// SPDX-License-Identifier: MIT
// The builtin's delivery: bash's own printf is its floor. A line goes out
// as printf's write would send it, whole or with the same failure, and
// gives way to a signal that comes while it waits, as printf's write does.
//
// Most lines meet room, which poll sees, and are written at once. Where
// poll sees none, the kernel is asked once, on descriptor 1 itself: a
// pipe with pwritev2 and RWF_NOWAIT, which pipes answer since Linux 6.4,
// a socket with send and MSG_DONTWAIT. A pipe's last buffer or a socket
// may take the line where poll saw no room. A descriptor that answers
// anything but a count or EAGAIN cannot be asked (a terminal, a FIFO, an
// older kernel, a filter of system calls): the line is then written as
// printf writes it. A count short of the line is finished the same way,
// and so is a line whose wait fails for any reason but a signal, or whose
// ask after the wait fails where poll saw no peer go: with EAGAIN too, as
// poll and the ask can disagree about room. printf's write sleeps in the
// kernel where it must, so the call never spins.
//
// Every signal is blocked from before the ask until the wait, which lets
// in all but SIGCHLD and SIGWINCH: one that came in between would
// otherwise be handled there, and the wait go on for a reader that may
// never come. So any signal that ends the wait is one to give way to,
// including a SIGINT that bash records only for itself, as while `wait`
// runs a trap. SIGCHLD and SIGWINCH wait until the call returns, as bash
// restarts a write that either interrupts. A signal handled before the
// call, trapped or not, is bash's to act on once the call returns, as
// after printf.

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

enum class written : unsigned char {
    whole,
    failed,    // the output failure, or SIGPIPE
    gave_way,  // a signal came while the line waited
};

// With the caller's mask, as printf's write: a signal interrupts it where
// it waits, and SIGPIPE ends the shell.
written write_as_printf(const char* text, size_t length)
{
    const int error = write_whole(text, length);
    if (error == EINTR) {
        return written::gave_way;
    }
    return error == 0 ? written::whole : written::failed;
}

msghdr message_of(const iovec* pieces, int count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    return message;
}

// The count the kernel took without waiting, or -1 and its errno. A
// socket is asked with send, which can leave out SIGPIPE: its peer may go
// away while the line waits, and printf's write, woken inside the kernel,
// fails with ECONNRESET, where a write asked anew would raise SIGPIPE.
ssize_t ask(const char* text, size_t length, bool socket)
{
    const iovec line{const_cast<char*>(text), length};
    if (socket) {
        const msghdr message = message_of(&line, 1);
        return sendmsg(STDOUT_FILENO, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    return pwritev2(STDOUT_FILENO, &line, 1, -1, RWF_NOWAIT);
}

// The descriptor's file type, none where it cannot be told.
mode_t file_type(int descriptor)
{
    struct stat file {};
    return fstat(descriptor, &file) == 0 ? file.st_mode & S_IFMT : 0;
}

// A descriptor opened without waiting fails at once where it is full, as
// the executable's write and printf's do.
bool never_waits()
{
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// With every signal blocked: what the kernel took of the line, or the
// outcome that ends the call. Once the line has waited, the error of an
// ask is the write's own only where poll saw the peer go.
written ask_then_wait(pollfd* room, const sigset_t* caller_mask, const char* text, size_t length,
                      size_t* taken)
{
    const bool socket = S_ISSOCK(file_type(STDOUT_FILENO));
    ssize_t count = ask(text, length, socket);
    if (count < 0 && errno == EAGAIN) {
        if (never_waits()) {
            return written::failed;
        }
        sigset_t wait_mask = *caller_mask;
        sigaddset(&wait_mask, SIGCHLD);
        sigaddset(&wait_mask, SIGWINCH);
        if (ppoll(room, 1, nullptr, &wait_mask) < 0) {
            return errno == EINTR ? written::gave_way : written::whole;
        }
        count = ask(text, length, socket);
        if (count < 0 && (room->revents & (POLLERR | POLLHUP)) != 0) {
            return written::failed;
        }
    }
    *taken = count > 0 ? static_cast<size_t>(count) : 0;
    return written::whole;
}

written write_giving_way(const char* text, size_t length)
{
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    sigset_t every_signal;
    sigset_t caller_mask;
    sigfillset(&every_signal);
    if (poll(&room, 1, 0) != 0 || sigprocmask(SIG_BLOCK, &every_signal, &caller_mask) != 0) {
        return write_as_printf(text, length);
    }
    size_t taken = 0;
    const written asked = ask_then_wait(&room, &caller_mask, text, length, &taken);
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    // What the kernel did not take of the line follows at once, the whole
    // line where it took nothing.
    return asked == written::whole ? write_as_printf(text + taken, length - taken) : asked;
}

// A pipe's reader that has gone shows only in the answer, and the SIGPIPE
// that comes with it is taken back: one already pending stays.
void write_message_without_waiting(const outcome* failed)
{
    sigset_t pipe_signal;
    sigset_t caller_mask;
    sigset_t pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &caller_mask);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const ssize_t count = pwritev2(STDERR_FILENO, failed->message, failed->message_pieces, -1, RWF_NOWAIT);
    if (count < 0 && errno == EPIPE && !was_pending) {
        const timespec at_once{};
        ignore_result(sigtimedwait(&pipe_signal, nullptr, &at_once));
    }
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
}

}  // namespace

int deliver_giving_way(const struct outcome* result)
{
    const written line =
        result->line_length > 0 ? write_giving_way(result->line, result->line_length) : written::whole;
    if (line == written::gave_way) {
        return line_gave_way;
    }
    return finish_delivery(result, line == written::whole);
}

// The message of a line that gave way must not wait for its reader in
// turn, nor raise SIGPIPE: the shell has a signal to act on.
int report_lost_line()
{
    const outcome failed = output_failure();
    const mode_t type = file_type(STDERR_FILENO);
    if (S_ISSOCK(type)) {
        const msghdr message = message_of(failed.message, failed.message_pieces);
        ignore_result(sendmsg(STDERR_FILENO, &message, MSG_DONTWAIT | MSG_NOSIGNAL));
        return failed.status;
    }
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&room, 1, 0);
    // Anything beside POLLOUT, such as the POLLERR of a pipe whose reader
    // has gone, means a write that fails or raises SIGPIPE. A poll refused,
    // as by a filter of system calls, tells nothing, but a file or a
    // character device, such as a terminal, has no reader to wait for.
    if ((ready == 1 && room.revents == POLLOUT) || (ready < 0 && (S_ISREG(type) || S_ISCHR(type)))) {
        write_message(&failed);
    } else if (ready <= 0) {
        write_message_without_waiting(&failed);
    }
    return failed.status;
}
