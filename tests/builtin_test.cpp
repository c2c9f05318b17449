// SPDX-License-Identifier: MIT
// What the bash builtin alone does: -v, help, unloading, blocked writes,
// and agreeing with the executable.

#ifdef RTSTAMP_BUILTIN

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs a bash script with the builtin loaded.
run_result run_in_bash(const std::string& script, output_to output = output_to::pipe)
{
    return run_program("/bin/bash", {"bash", "-c", load_builtin + script}, output, {});
}

TEST(Builtin, AssignsTheLineWithVInsteadOfPrintingIt)
{
    run_result reading = run_in_bash("rtstamp -v start n; echo \"$?\"; printf '%s\\n' \"$start\"");
    EXPECT_EQ(reading.err, "");
    EXPECT_EQ(reading.status, 0);
    ASSERT_EQ(reading.out.substr(0, 2), "0\n");
    EXPECT_TRUE(std::regex_match(reading.out.substr(2), reading_line)) << reading.out;

    expect_result(run_in_bash("rtstamp -v elapsed d 1797741690 216602089 1797741702 251113296; echo \"$? "
                              "[$elapsed]\"; rtstamp -v 't[3]' d 0 0 0 -1; declare -p t"),
                  "0 [12.034511207]\ndeclare -a t=([3]=\"-0.000000001\")\n", "", 0);
    // A command word that names no command prints nothing, so assigns nothing.
    expect_result(run_in_bash("x=old; rtstamp -v x xyz; echo \"$? [$x]\""), "0 []\n", "", 0);
    // bash must hear of a special variable's new value, as with printf -v.
    expect_result(run_in_bash("rtstamp -v IFS d 0 0 1 0; x='a1b1c d'; set -- $x; echo \"$#\""), "3\n", "", 0);
}

TEST(Builtin, ABadNameOrAFailedCommandLeavesTheVariableAsItWas)
{
    struct bash_case {
        std::string call;
        std::string out;
        std::string err;
    };
    const bash_case cases[] = {
        {"rtstamp -v 1x n", "2 old\n", "bash: line 2: rtstamp: `1x': not a valid identifier\n"},
        {"rtstamp -v 'x y' n", "2 old\n", "bash: line 2: rtstamp: `x y': not a valid identifier\n"},
        {"rtstamp -v", "2 old\n",
         "bash: line 2: rtstamp: -v: option requires an argument\n"
         "rtstamp: usage: rtstamp [-v var] n | d sec1 nsec1 sec2 nsec2\n"},
        {"readonly x; rtstamp -v x n", "1 old\n", "bash: line 2: x: readonly variable\n"},
        {"rtstamp -v x d 1 x 2 0", "255 old\n", input_message},
        {"rtstamp -v x d 1", "255 old\n", count_message},
        {"rtstamp -v x", "255 old\n", usage("rtstamp")},
    };
    for (const bash_case& test : cases) {
        SCOPED_TRACE(test.call);
        expect_result(run_in_bash("x=old; " + test.call + "; echo \"$? $x\""), test.out, test.err, 0);
    }
}

TEST(Builtin, OnlyAFirstWordOfExactlyMinusVIsTheOption)
{
    for (const std::string call :
         {"rtstamp -vx n", "rtstamp -- -v x n", "rtstamp --v x n", "rtstamp n -v x"}) {
        SCOPED_TRACE(call);
        run_result result = run_in_bash("x=old; " + call + "; echo \"$? $x\"");
        if (call == "rtstamp n -v x") {
            EXPECT_TRUE(std::regex_match(result.out, std::regex{"[0-9]+ [0-9]+\n0 old\n"})) << result.out;
            expect_result(result, result.out, "", 0);
        } else {
            expect_result(result, "0 old\n", "", 0);
        }
    }
}

TEST(Builtin, AFailingCallLeavesTheShellRunning)
{
    expect_result(run_in_bash("rtstamp n >/dev/full; echo \"$?\"; rtstamp d 1 0 2 0 >&-; echo \"$?\"; "
                              "rtstamp; echo \"$?\"; rtstamp d 1 0 2 0"),
                  "255\n255\n255\n1.000000000\n", output_message + output_message + usage("rtstamp"), 0);
    // ...which set -e then ends, as with any failing command.
    expect_result(run_in_bash("set -e; rtstamp d 1 0 2; echo not reached"), "", count_message, 255);
}

TEST(Builtin, HelpShowsTheOptionAndTheExitStatus)
{
    run_result result = run_in_bash("help rtstamp");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("rtstamp: rtstamp [-v var] n | d sec1 nsec1 sec2 nsec2\n", 0), 0)
        << result.out;
    EXPECT_NE(result.out.find("  -v var\t"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Exit Status:"), std::string::npos) << result.out;
}

TEST(Builtin, UnloadsCleanlyAndKeepsWhatItAssigned)
{
    expect_result(
        run_in_bash("rtstamp -v x d 0 0 1 0; enable -d rtstamp; echo \"$x\"; PATH=/nowhere; rtstamp n"),
        "1.000000000\n", "bash: line 2: rtstamp: command not found\n", 127);
}

// What a call writes into: a pipe or a socket whose reader is alive and
// reads only when the test drains it.
struct full_pipe {
    int reader;
    int writer;
};

// A pipe keeps what it holds in buffers of a page each, and takes a short
// write into its last one where it fits, even with no buffer free: blocks
// this much short of a page leave room for a line in every buffer.
const std::size_t room_for_a_line = 96;

// Writes blocks of `block_size` until the pipe takes no more.
void fill(int writer, std::size_t block_size = 0)
{
    int flags = fcntl(writer, F_GETFL);
    fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    const std::string block(block_size > 0 ? block_size : static_cast<std::size_t>(sysconf(_SC_PAGESIZE)),
                            '.');
    while (write(writer, block.data(), block.size()) > 0) {
    }
    fcntl(writer, F_SETFL, flags);
}

full_pipe fill_pipe(std::size_t room = 0)
{
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1};
    }
    fill(ends[1], static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - room);
    return {ends[0], ends[1]};
}

// What the call writes into, and how full it is.
enum class stream {
    full_pipe,    // no room, but what `room` leaves in each buffer
    empty_pipe,   // all the room it has
    busy_socket,  // a unix socket with so much queued that poll sees no room, and room for a line
};

full_pipe make_stream(stream kind, std::size_t room)
{
    if (kind == stream::full_pipe) {
        return fill_pipe(room);
    }
    int ends[2];
    if (kind == stream::empty_pipe ? pipe(ends) != 0 : socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        ADD_FAILURE() << "pipe or socketpair: " << std::strerror(errno);
        return {-1, -1};
    }
    if (kind == stream::busy_socket) {
        const std::string block(1024, '.');
        pollfd room_seen{ends[1], POLLOUT, 0};
        while (poll(&room_seen, 1, 0) == 1) {
            EXPECT_EQ(send(ends[1], block.data(), block.size(), MSG_DONTWAIT), 1024);
        }
    }
    return {ends[0], ends[1]};
}

// Reads from the pipe until a newline has come, `chunk` bytes at a time
// with a pause between them for a slow reader, and gives back what came
// after the filler.
std::string drain(const full_pipe& full, std::size_t chunk = 4096, useconds_t pause = 0)
{
    std::string drained;
    char buffer[4096];
    ssize_t count = 0;
    while (drained.find('\n') == std::string::npos &&
           (count = read(full.reader, buffer, std::min(chunk, sizeof buffer))) > 0) {
        drained.append(buffer, static_cast<std::size_t>(count));
        usleep(pause);
    }
    return drained.substr(std::min(drained.find_first_not_of('.'), drained.size()));
}

// A build chroot may have no /proc, and then nothing shows that a call has
// blocked.
#define SKIP_WITHOUT_PROC()                                                                                  \
    do {                                                                                                     \
        if (access("/proc/self/syscall", R_OK) != 0) {                                                       \
            GTEST_SKIP() << "/proc/self/syscall cannot be read here, so nothing shows a blocked write";      \
        }                                                                                                    \
    } while (false)

// The builtin waits for a pipe in ppoll, elsewhere in write.
bool waits_to_write(pid_t pid)
{
    std::string call = read_all(open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY));
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0 ||
           call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0;
}

bool waits_for_a_child(pid_t pid)
{
    std::string call = read_all(open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY));
    return call.rfind(std::to_string(SYS_wait4) + " ", 0) == 0;
}

// What a process is doing, and its children, for a failure to show.
std::string what_it_does(pid_t pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::string shown = "system call " + read_all(open((process + "/syscall").c_str(), O_RDONLY));
    shown += "children " +
             read_all(open((process + "/task/" + std::to_string(pid) + "/children").c_str(), O_RDONLY));
    for (const char* file : {"/wchan", "/stat"}) {
        shown += "\n" + read_all(open((process + file).c_str(), O_RDONLY));
    }
    return shown;
}

// The processes that `pid` has started and not yet reaped.
std::vector<pid_t> children(pid_t pid)
{
    const std::string task = std::to_string(pid);
    std::istringstream list{
        read_all(open(("/proc/" + task + "/task/" + task + "/children").c_str(), O_RDONLY))};
    std::vector<pid_t> found;
    for (pid_t child = 0; list >> child;) {
        found.push_back(child);
    }
    return found;
}

// Whether the process has ended, reaped or not.
bool is_gone(pid_t pid)
{
    const std::string stat = read_all(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY));
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 4, ") Z ") == 0;
}

bool has_ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// What reaches the shell while its call of rtstamp waits on a full pipe.
enum class event {
    signal_to_shell,       // the signal, to bash alone
    signal_to_call,        // the signal, to the subshell that makes the call alone
    signal_to_group,       // the signal, to both, as from the terminal
    jobs_end,              // the shell's background jobs end, then the reader drains the pipe
    jobs_end_later,        // the reader drains the pipe slowly while the jobs end by themselves
    reader_drains,         // the reader drains the pipe, and nothing else happens
    jobs_end_then_signal,  // the background job ends, its trap's call blocks, then the signal goes to bash
    none,                  // the script signals itself before the call, or the call blocks not at all
};

// One row of the tables of blocked calls. For each, the comment or the
// name says what bash's own printf does in its place.
struct blocked_case {
    std::string name;
    std::string script;  // its call of rtstamp writes to descriptor 9
    event happens;
    int signal_number;
    bool in_a_child;  // the call is made by a subshell of the script
    run_result expected;
    std::string written;   // what reaches the pipe after the filler
    std::size_t room = 0;  // what the filler leaves free in each buffer of the pipe
    std::vector<std::string> environment = {};
    stream kind = stream::full_pipe;
    // What starts bash, such as setpriv as another user, or unshare.
    std::vector<std::string> wrapper = {};
    bool shut_socket_on_8 = false;  // descriptor 8: a socket whose peer reads no more
};

// Each call of ppoll raises SIGUSR1 just before it waits.
const std::string signal_before_wait = "LD_PRELOAD=" SIGNAL_BEFORE_WAIT_LIBRARY;
// Another writer takes the room that poll saw.
const std::string fill_after_poll = "LD_PRELOAD=" FILL_AFTER_POLL_LIBRARY;
// The kernel cannot be asked about a pipe or a socket, as before Linux 6.4.
const std::string old_kernel = "LD_PRELOAD=" NOWAIT_UNSUPPORTED_LIBRARY;

void run_blocked_case(const blocked_case& test)
{
    SCOPED_TRACE(test.name);
    full_pipe full = make_stream(test.kind, test.room);
    std::vector<int> handed_over{full.writer};
    int shut[2] = {-1, -1};
    if (test.shut_socket_on_8) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, shut), 0);
        shutdown(shut[1], SHUT_RD);
        handed_over.push_back(shut[0]);
    }
    std::vector<std::string> command = test.wrapper;
    command.insert(command.end(), {"/bin/bash", "-c", load_builtin + test.script});
    started_program bash = start_program(command[0], command, output_to::pipe, test.environment, handed_over);
    close(full.writer);
    if (test.happens == event::none) {
        EXPECT_TRUE(comes_true([&] { return has_ended(bash.pid); })) << "the call waited for the reader";
    } else {
        if (test.happens == event::jobs_end_then_signal) {
            // The job has set its trap once it has started its own child,
            // and then ends of its own accord, so that bash reports nothing,
            // while bash waits for it.
            ASSERT_TRUE(comes_true([&] {
                const std::vector<pid_t> jobs = children(bash.pid);
                return !jobs.empty() && !children(jobs.front()).empty() && waits_for_a_child(bash.pid);
            })) << "no background job, or no wait for it";
            kill(children(bash.pid).front(), SIGTERM);
        }
        pid_t caller = bash.pid;
        if (test.in_a_child) {
            ASSERT_TRUE(comes_true([&] { return !children(bash.pid).empty(); })) << "no subshell";
            caller = children(bash.pid).front();
        }
        ASSERT_TRUE(comes_true([&] { return waits_to_write(caller); }))
            << "the call never blocked: " << what_it_does(caller);
        if (test.happens == event::jobs_end) {
            // bash reaps them once the call returns: SIGCHLD waits till then.
            const std::vector<pid_t> jobs = children(bash.pid);
            ASSERT_FALSE(jobs.empty()) << "no background job";
            for (pid_t job : jobs) {
                kill(job, SIGKILL);
            }
            for (pid_t job : jobs) {
                ASSERT_TRUE(comes_true([&] { return is_gone(job); })) << "a job lives on";
            }
        } else if (test.happens != event::jobs_end_later && test.happens != event::reader_drains) {
            if (test.happens == event::signal_to_call || test.happens == event::signal_to_group) {
                kill(caller, test.signal_number);
            }
            if (test.happens != event::signal_to_call) {
                kill(bash.pid, test.signal_number);
            }
            // A call that holds on regardless is let go, so that it
            // fails rather than hangs.
            EXPECT_TRUE(comes_true([&] { return has_ended(bash.pid); })) << "the signal did not end the call";
            // bash can end by the signal before its subshell has run to act
            // on its own; woken then by room and the signal at once, the
            // call writes, as printf's write would.
            EXPECT_TRUE(comes_true([&] { return is_gone(caller); })) << "the signal did not end the subshell";
        }
    }
    EXPECT_EQ(test.happens == event::jobs_end_later ? drain(full, 256, 2000) : drain(full), test.written);
    run_result result = finish_program(bash);
    expect_result(result, test.expected.out, test.expected.err, test.expected.status);
    close(full.reader);
    close(shut[0]);
    close(shut[1]);
}

// A call blocked on a full pipe gives way to a signal that bash must act
// on, as bash's own printf does, and bash then acts on it, from any depth;
// nothing else cuts the line short.
TEST(Builtin, ABlockedWriteGivesWayToWhatBashMustActOn)
{
    SKIP_WITHOUT_PROC();
    // Descriptor 7: a pipe whose reader has gone; descriptor 6: a FIFO's.
    const std::string no_reader = "exec 7> >(:); wait $!; ";
    const std::string no_fifo_reader =
        "folder=$(mktemp -d); mkfifo \"$folder/fifo\"; exec 7<>\"$folder/fifo\" 6>\"$folder/fifo\" 7<&-; "
        "rm -r \"$folder\"; ";
    // Descriptor 8: a pipe of the usual 16 pages, full, that nothing reads.
    // Its reader leaves the test's pipes alone, so that the script can end it.
    const std::string full_pipe_8 = "exec 8> >(exec sleep 60 >/dev/null 2>&1 9>&-); "
                                    "head -c $((16 * $(getconf PAGESIZE))) /dev/zero >&8; ";
    const blocked_case cases[] = {
        {"a trapped INT runs its trap and the script goes on",
         "trap 'echo TRAP >&2' INT; rtstamp n >&9; echo \"status $?\"",
         event::signal_to_shell,
         SIGINT,
         false,
         {"status 255\n", output_message + "TRAP\n", 0},
         ""},
        {"a trapped TERM as well",
         "trap 'echo TRAP >&2' TERM; rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         event::signal_to_shell,
         SIGTERM,
         false,
         {"status 255\n", output_message + "TRAP\n", 0},
         ""},
        {"an untrapped INT ends the shell",
         "rtstamp n >&9; echo not reached",
         event::signal_to_shell,
         SIGINT,
         false,
         {"", "", -SIGINT},
         ""},
        // bash records a SIGINT during `wait` only for itself, so that
        // nothing that the call can look at shows it: printf's write gives
        // way to it with "Interrupted system call", status 1.
        {"an INT while a trap that `wait` runs blocks gives way, and the script goes on",
         "trap 'rtstamp n >&9; echo \"trap status $?\" >&2' CHLD; (trap 'kill $!; exit 0' TERM; sleep 60 & "
         "wait) & "
         "wait $!; echo \"wait $?\"",
         event::jobs_end_then_signal,
         SIGINT,
         false,
         {"wait 0\n", output_message + "trap status 255\n", 0},
         ""},
        {"Ctrl-C on a subshell's last command ends the script",
         "( rtstamp n >&9 ); echo \"went on $?\"",
         event::signal_to_group,
         SIGINT,
         true,
         {"", "", -SIGINT},
         ""},
        // Whether bash then ends the script depends on a race of its own
        // (with printf as well) once the group gets the signal, so the
        // signal goes to the element alone.
        {"an INT ends an element of a pipeline as interrupted",
         "rtstamp n >&9 | :; echo \"went on ${PIPESTATUS[0]}\"",
         event::signal_to_call,
         SIGINT,
         true,
         {"went on 130\n", "", 0},
         ""},
        {"a trapped signal that came before the write does not wait for the reader",
         "trap 'echo TRAP >&2' USR1; rtstamp n $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"status 255\n", output_message + "TRAP\n", 0},
         ""},
        {"nor where the kernel cannot be asked about the pipe",
         "trap 'echo TRAP >&2' USR1; rtstamp n $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"status 255\n", output_message + "TRAP\n", 0},
         "",
         0,
         {old_kernel}},
        {"a WINCH trap that waits when the call starts does not cut the line",
         "trap 'echo TRAP' WINCH; rtstamp d 1 0 2 0 \"$(kill -WINCH $$)\" >&9; echo \"status $?\"",
         event::reader_drains,
         0,
         false,
         {"TRAP\nstatus 0\n", "", 0},
         "1.000000000\n"},
        // The shell reaps the job on SIGCHLD while the command substitution
        // waits for it to leave the shell's children, since its number may
        // soon be another process's. The job ends only once the command
        // substitution has started: bash can misread the text of one that
        // starts with a trap pending.
        {"nor does a CHLD trap that waits for a job that has ended",
         "folder=$(mktemp -d); trap : CHLD; until [ -e \"$folder/started\" ]; do :; done & "
         "rtstamp d 1 0 2 0 \"$(: >\"$folder/started\"; while read -r jobs </proc/$$/task/$$/children; "
         "[[ \" $jobs \" == *\" $! \"* ]]; do :; done)\" >&9; echo \"status $?\"; rm -r \"$folder\"",
         event::reader_drains,
         0,
         false,
         {"status 0\n", "", 0},
         "1.000000000\n"},
        // The last moment at which a signal can come too soon for the wait.
        // A call that waits otherwise than in ppoll does not meet it here.
        {"a trapped signal that comes just before the wait ends it",
         "trap 'echo TRAP' USR1; rtstamp n >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", output_message, 0},
         "",
         0,
         {signal_before_wait}},
        // Where another writer took the room that poll saw, the write waits
        // after all, and gives way as printf's does. The message would wait
        // too, so it is left out.
        {"a write that another writer beat to the room gives way as well",
         "trap 'echo TRAP' USR1; rtstamp n >&9 2>&9; echo \"status $?\"",
         event::signal_to_shell,
         SIGUSR1,
         false,
         {"TRAP\nstatus 255\n", "", 0},
         "",
         0,
         {fill_after_poll},
         stream::empty_pipe},
        {"a pipe with room for the line in its last buffer takes it, as printf's line",
         "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 0\n", "", 0},
         "1.000000000\n",
         room_for_a_line},
        {"and so where the kernel cannot be asked about the pipe",
         "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 0\n", "", 0},
         "1.000000000\n",
         room_for_a_line,
         {old_kernel}},
        {"a pipe whose reader has gone ends the shell by SIGPIPE, as printf's line does",
         no_reader + "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&7; echo not reached",
         event::none,
         0,
         false,
         {"", "", -SIGPIPE},
         ""},
        {"and so does a FIFO whose reader has gone",
         no_fifo_reader + "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&6; echo not reached",
         event::none,
         0,
         false,
         {"", "", -SIGPIPE},
         ""},
        {"the message is left out where standard error would wait",
         "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&9 2>&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", "", 0},
         ""},
        {"and where standard error's reader has gone",
         no_reader + "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&9 2>&7; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", "", 0},
         ""},
        // Where printf's message raises SIGPIPE.
        {"and where standard error is a socket whose peer reads no more",
         "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&9 2>&8; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", "", 0},
         "",
         0,
         {},
         stream::full_pipe,
         {},
         true},
        {"but not where standard error has room in its last buffer",
         full_pipe_8 +
             "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&8 2>&9; echo \"status $?\"; kill $!",
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", "", 0},
         output_message,
         room_for_a_line},
        {"a background job that ends meanwhile does not cut the write",
         "sleep 60 & rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         event::jobs_end,
         0,
         false,
         {"status 0\n", "", 0},
         "1.000000000\n"},
        {"nor do 200 jobs with a CHLD trap that end before the call and while a slow reader drains",
         "trap : CHLD; for ((i = 0; i < 200; i++)); do sleep 0.$((i % 9 + 1)) & done; "
         "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         event::jobs_end_later,
         0,
         false,
         {"status 0\n", "", 0},
         "1.000000000\n"},
    };
    for (const blocked_case& test : cases) {
        run_blocked_case(test);
    }
}

// The line goes to the file that descriptor 1 names, and only there:
// never through a read end, never into another file that /proc names.
// printf fails with "Bad file descriptor" and 1 where the executable and
// the builtin fail with the output failure and 255.
TEST(Builtin, TheLineGoesWhereStandardOutputWritesOrNowhere)
{
    SKIP_WITHOUT_PROC();
    const std::string read_end = "exec 5< <(exec sleep 60 9>&-); ";
    const std::string read_back = "; if read -t 0 -u 5; then echo 'the line came back'; fi; kill $!";
    const std::string fifo = "folder=$(mktemp -d); mkfifo \"$folder/fifo\"; exec 5<>\"$folder/fifo\"; ";
    const std::string fifo_read_back =
        "; if read -t 0 -u 5; then echo 'the line came back'; fi; rm -r \"$folder\"";
    const blocked_case cases[] = {
        {"a pipe's read end as standard output takes no line",
         read_end + "rtstamp n 1<&5; echo \"status $?\"" + read_back,
         event::none,
         0,
         false,
         {"status 255\n", output_message, 0},
         ""},
        {"nor where the kernel cannot be asked about the pipe",
         read_end + "rtstamp n 1<&5; echo \"status $?\"" + read_back,
         event::none,
         0,
         false,
         {"status 255\n", output_message, 0},
         "",
         0,
         {old_kernel}},
        {"nor a FIFO's read end",
         fifo + "rtstamp n 1<\"$folder/fifo\"; echo \"status $?\"" + fifo_read_back,
         event::none,
         0,
         false,
         {"status 255\n", output_message, 0},
         ""},
        {"a read end as standard error takes no message",
         read_end + "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&9 2<&5; echo \"status $?\"" +
             read_back,
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", "", 0},
         ""},
        // poll sees no room once a quarter of its buffer is queued, but
        // the write does not wait.
        {"a socket with room for the line takes it at once, as printf's line",
         "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 0\n", "", 0},
         "1.000000000\n",
         0,
         {},
         stream::busy_socket},
        {"and so where the kernel cannot be asked through pwritev2",
         "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {"TRAP\nstatus 0\n", "", 0},
         "1.000000000\n",
         0,
         {old_kernel},
         stream::busy_socket},
    };
    for (const blocked_case& test : cases) {
        run_blocked_case(test);
    }
}

// Whether this kernel's pipes take RWF_NOWAIT, as since Linux 6.4.
bool kernel_asks_pipes()
{
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    const iovec line{const_cast<char*>("\n"), 1};
    const bool asked = pwritev2(ends[1], &line, 1, -1, RWF_NOWAIT) == 1;
    close(ends[0]);
    close(ends[1]);
    return asked;
}

// Only root can start bash as another user, or in a mount namespace of
// its own with a file planted where /proc was.
TEST(Builtin, APipeOfAnotherUserOrAPlantedProcLeavesTheLineWhereItBelongs)
{
    SKIP_WITHOUT_PROC();
    const std::vector<std::string> another_user{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups"};
    const std::vector<std::string> own_mounts{"/usr/bin/unshare", "--mount", "--propagation", "private"};
    for (const auto& wrapper : {another_user, own_mounts}) {
        // The builtin must load there too: a build folder under a private
        // folder is no other user's to read.
        std::vector<std::string> probe = wrapper;
        probe.insert(probe.end(), {"/bin/bash", "-c", load_builtin});
        if (run_program(probe[0], probe, output_to::pipe, {}).status != 0) {
            GTEST_SKIP() << wrapper[0]
                         << " cannot start bash with the builtin here: the tests do not run as root, or "
                            "another user cannot read the builtin";
        }
    }
    // A pipe of another user's cannot be opened again: where the kernel
    // cannot say, a pending trapped signal costs the line, as the manual says.
    const bool asks = kernel_asks_pipes();
    const std::string plant =
        "mount -t tmpfs tmpfs /proc && mkdir -p /proc/self/fd && : >/proc/self/fd/1 && ";
    const std::string planted_check =
        "; if [ -s /proc/self/fd/1 ]; then echo 'the planted file got the line'; fi";
    const blocked_case cases[] = {
        {"a pipe of another user's with room in its last buffer takes the line, as printf's",
         "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"",
         event::none,
         0,
         false,
         {asks ? "TRAP\nstatus 0\n" : "TRAP\nstatus 255\n", asks ? "" : output_message, 0},
         asks ? "1.000000000\n" : "",
         room_for_a_line,
         {},
         stream::full_pipe,
         another_user},
        {"a file planted where /proc was gets nothing, and the pipe gets the line",
         plant + "rtstamp d 1 0 2 0 >&9; echo \"status $?\"" + planted_check,
         event::reader_drains,
         0,
         false,
         {"status 0\n", "", 0},
         "1.000000000\n",
         0,
         {old_kernel},
         stream::full_pipe,
         own_mounts},
        {"nor where a trapped signal is pending and the last buffer has room",
         plant + "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"" +
             planted_check,
         event::none,
         0,
         false,
         {"TRAP\nstatus 255\n", output_message, 0},
         "",
         room_for_a_line,
         {old_kernel},
         stream::full_pipe,
         own_mounts},
    };
    for (const blocked_case& test : cases) {
        run_blocked_case(test);
    }
}

// What an interactive bash shows on its terminal.
struct terminal_screen {
    int terminal;
    std::string unread;
};

// Reads what the terminal shows until `wanted` has come, thirty seconds
// at the most, as comes_true waits, and gives back what came before it;
// false where it never came.
bool shows(terminal_screen* screen, const std::string& wanted, std::string* before)
{
    for (int wait = 0; wait < 3000 && screen->unread.find(wanted) == std::string::npos; ++wait) {
        pollfd ready{screen->terminal, POLLIN, 0};
        char buffer[4096];
        ssize_t count = 0;
        if (poll(&ready, 1, 10) > 0 && (count = read(screen->terminal, buffer, sizeof buffer)) > 0) {
            screen->unread.append(buffer, static_cast<std::size_t>(count));
        }
    }
    const std::size_t at = screen->unread.find(wanted);
    if (at == std::string::npos) {
        *before = screen->unread;
        return false;
    }
    *before = screen->unread.substr(0, at);
    screen->unread.erase(0, at + wanted.size());
    return true;
}

bool types(const terminal_screen& screen, const std::string& keys)
{
    return write(screen.terminal, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// At a prompt: SIGWINCH leaves a blocked call alone; Ctrl-C gives the
// prompt back, with no message, also where standard error is the same full
// pipe or a pipe whose reader Ctrl-C ends too; and SIGHUP ends the shell.
TEST(Builtin, ABlockedCallAtAPromptAnswersTheTerminal)
{
    SKIP_WITHOUT_PROC();
    full_pipe full = fill_pipe();
    terminal_screen screen{-1, ""};
    pid_t bash = forkpty(&screen.terminal, nullptr, nullptr, nullptr);
    if (bash == -1) {
        const int error = errno;
        close(full.reader);
        close(full.writer);
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(error);
    }
    if (bash == 0) {
        dup2(full.writer, 9);
        exec_program("/bin/bash", {"bash", "--norc", "--noprofile", "-i"}, {"PS1=ready> ", "TERM=dumb"});
    }
    const std::string prompt = "ready> ";
    const std::string message = output_message.substr(0, output_message.size() - 1) + "\r\n";
    std::string before;
    // Each call is typed at a prompt, and blocks once the terminal has
    // echoed it.
    auto blocks = [&](const std::string& call) {
        return shows(&screen, prompt, &before) && types(screen, call + "\n") &&
               shows(&screen, call + "\r\n", &before) && comes_true([&] { return waits_to_write(bash); });
    };
    ASSERT_TRUE(shows(&screen, prompt, &before)) << before;
    ASSERT_TRUE(types(screen, "enable -f '" RTSTAMP_BUILTIN "' rtstamp\n"));

    ASSERT_TRUE(blocks("rtstamp n >&9")) << before;
    kill(bash, SIGWINCH);
    const std::string written = drain(full);
    EXPECT_TRUE(std::regex_match(written, reading_line)) << "SIGWINCH cut the write short: " << written;
    ASSERT_TRUE(shows(&screen, prompt, &before)) << before;
    EXPECT_EQ(before.find(message), std::string::npos) << before;
    fill(full.writer);
    ASSERT_TRUE(types(screen, "\n"));

    ASSERT_TRUE(blocks("rtstamp n >&9 2>&9")) << before;
    ASSERT_TRUE(types(screen, "\003"));
    EXPECT_TRUE(shows(&screen, prompt, &before)) << "no prompt after Ctrl-C: " << before;
    EXPECT_EQ(before.find(message), std::string::npos) << before;
    ASSERT_TRUE(types(screen, "\n"));

    // A reader in the terminal's group, which Ctrl-C ends soon after the
    // call gives way: a message written then would wait for it, and then
    // raise SIGPIPE in the shell. (A reader that ends at once can beat the
    // shell to the signal, and its write then raises SIGPIPE, as printf's
    // does.)
    ASSERT_TRUE(shows(&screen, prompt, &before)) << before;
    ASSERT_TRUE(types(screen, "exec 8> >(trap 'sleep 0.2; exit' INT; sleep 5 & wait); "
                              "head -c 65536 /dev/zero >&8\n"));
    ASSERT_TRUE(blocks("rtstamp n >&8 2>&8")) << before;
    ASSERT_TRUE(types(screen, "\003"));
    EXPECT_TRUE(shows(&screen, prompt, &before)) << "no prompt after Ctrl-C: " << before;
    ASSERT_TRUE(types(screen, "exec 8>&-\n"));

    ASSERT_TRUE(blocks("rtstamp n >&9 2>&9")) << before;
    kill(bash, SIGHUP);
    EXPECT_TRUE(comes_true([&] { return has_ended(bash); })) << "SIGHUP did not end the shell";
    close(full.reader);
    close(full.writer);
    kill(bash, SIGKILL);
    waitpid(bash, nullptr, 0);
    close(screen.terminal);
}

// Thousands of argument lists, each run by the executable and, all in one
// bash, by the builtin, must agree byte for byte.
TEST(Builtin, AgreesWithTheExecutableOnRandomArgumentLists)
{
    std::mt19937_64 random{8};
    const std::string words[] = {"d", "diff", "n", "now", "x", "", "-", "-vx", "N", " d"};
    const std::string entries[] = {"0",
                                   "1",
                                   "-1",
                                   "999999999",
                                   "1000000000",
                                   "+7",
                                   " 12",
                                   "12abc",
                                   "0x10",
                                   "9223372036854775807",
                                   "-9223372036854775808",
                                   "9223372036854775808",
                                   "",
                                   " ",
                                   "-",
                                   "x",
                                   "1797741690",
                                   "216602089",
                                   "'",
                                   "\"$x\"",
                                   "*"};
    std::vector<std::vector<std::string>> cases;
    std::string script = "cd \"$1\" || exit 1\n";
    for (int index = 0; index < 3000; ++index) {
        std::vector<std::string> arguments;
        std::size_t count = random() % 8;
        for (std::size_t place = 0; place < count; ++place) {
            arguments.push_back(place == 0 ? words[random() % std::size(words)]
                                           : entries[random() % std::size(entries)]);
        }
        // A reading differs from run to run; its form is checked elsewhere.
        if (!arguments.empty() && arguments[0][0] == 'n') {
            continue;
        }
        script += "rtstamp";
        for (const std::string& argument : arguments) {
            std::string quoted;
            for (char c : argument) {
                quoted += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
            }
            script += " '" + quoted + "'";
        }
        script += " >" + std::to_string(cases.size()) + ".out 2>" + std::to_string(cases.size()) +
                  ".err; echo \"$?\" >" + std::to_string(cases.size()) + ".status\n";
        cases.push_back(arguments);
    }

    // Too long for one argument: bash reads it from a file.
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string script_file = folder + "/script";
    FILE* stream = std::fopen(script_file.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::fputs((load_builtin + script).c_str(), stream);
    ASSERT_EQ(std::fclose(stream), 0);
    run_result bash = run_program("/bin/bash", {"bash", script_file, folder}, output_to::pipe, {});
    ASSERT_EQ(bash.status, 0) << bash.err;
    unlink(script_file.c_str());
    auto read_file = [&](std::size_t index, const char* suffix) {
        std::string path = folder + "/" + std::to_string(index) + suffix;
        std::string text = read_all(open(path.c_str(), O_RDONLY));
        unlink(path.c_str());
        return text;
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        std::vector<std::string> arguments{"rtstamp"};
        arguments.insert(arguments.end(), cases[index].begin(), cases[index].end());
        SCOPED_TRACE(joined(arguments));
        run_result executable = run_vector(arguments);
        EXPECT_EQ(read_file(index, ".out"), executable.out);
        EXPECT_EQ(read_file(index, ".err"), executable.err);
        EXPECT_EQ(read_file(index, ".status"), std::to_string(executable.status) + "\n");
    }
    rmdir(folder.c_str());
}

}  // namespace

#endif
