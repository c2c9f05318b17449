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
    expect_result(run_in_bash("help rtstamp"),
                  "rtstamp: rtstamp [-v var] n | d sec1 nsec1 sec2 nsec2\n"
                  "    Print the real-time clock, or the time between two readings.\n"
                  "    \n"
                  "    With n, print the real-time clock as whole seconds and nanoseconds.\n"
                  "    With d, print t2 - t1 in seconds with nine decimals, where t1 is\n"
                  "    SEC1 and NSEC1 and t2 is SEC2 and NSEC2, exact to the nanosecond.\n"
                  "    \n"
                  "    Options:\n"
                  "      -v var\tassign the line to shell variable VAR instead of printing it\n"
                  "    \n"
                  "    Exit Status:\n"
                  "    Returns 0 unless an input is invalid, the clock cannot be read or the\n"
                  "    line cannot be written (255), VAR cannot be assigned (1), or VAR is\n"
                  "    missing or not a valid name (2).\n",
                  "", 0);
}

TEST(Builtin, UnloadsCleanlyAndKeepsWhatItAssigned)
{
    expect_result(
        run_in_bash("rtstamp -v x d 0 0 1 0; enable -d rtstamp; echo \"$x\"; PATH=/nowhere; rtstamp n"),
        "1.000000000\n", "bash: line 2: rtstamp: command not found\n", 127);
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

bool waits_for_a_child(pid_t pid)
{
    return proc_file(pid, "syscall").rfind(std::to_string(SYS_wait4) + " ", 0) == 0;
}

// What a process is doing, and its children, for a failure to show.
std::string what_it_does(pid_t pid)
{
    std::string shown = "system call ";
    shown += proc_file(pid, "syscall");
    shown += "children ";
    shown += proc_file(pid, "task/" + std::to_string(pid) + "/children");
    for (const char* file : {"wchan", "stat"}) {
        shown += '\n';
        shown += proc_file(pid, file);
    }
    return shown;
}

// Whether a mask of /proc's status, such as "SigBlk:", holds the signal.
bool status_mask_holds(const std::string& status, const std::string& field, int signal_number)
{
    const std::size_t at = status.find("\n" + field);
    if (at == std::string::npos) {
        return false;
    }
    const unsigned long long mask = std::stoull(status.substr(at + 1 + field.size()), nullptr, 16);
    return (mask >> (signal_number - 1) & 1) != 0;
}

// Whether a signal sent to the process has reached it: handled, or held
// by its mask, or the process has ended.
bool has_reached(pid_t pid, int signal_number)
{
    const std::string status = proc_file(pid, "status");
    return is_gone(pid) || !status_mask_holds(status, "ShdPnd:", signal_number) ||
           status_mask_holds(status, "SigBlk:", signal_number);
}

// Four shells write into one pipe of a page that a slow reader drains a
// few bytes at a time, so that most calls find it full: every line
// arrives whole.
TEST(Builtin, APipeKeepsTheLinesOfSeveralWritersWhole)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
    const started_program bash = start_program(
        "/bin/bash",
        {"bash", "-c",
         load_builtin + "for writer in 1 2 3 4; do (for ((i = 0; i < 500; i++)); do rtstamp d 1 0 2 0 >&9; "
                        "done) & done; wait"},
        output_to::pipe, {}, {ends[1]});
    close(ends[1]);
    std::string written;
    char buffer[7];
    for (ssize_t count = 0; (count = read(ends[0], buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(count));
    }
    close(ends[0]);
    expect_result(finish_program(bash), "", "", 0);
    std::string expected;
    for (int line = 0; line < 4 * 500; ++line) {
        expected += "1.000000000\n";
    }
    EXPECT_TRUE(written == expected) << "a cut line among " << written.size() << " bytes";
}

// What reaches the shell while its call of rtstamp waits on a full pipe.
enum class event {
    signal_to_shell,  // the signal, to bash alone
    signal_to_call,   // the signal, to the subshell that makes the call alone
    signal_to_group,  // the signal, to both in one kill of bash's process group, as from the terminal
    signal_held,      // the signal, to bash alone, and once it has reached bash the reader drains the pipe
    jobs_end,         // the shell's background jobs end, then the reader drains the pipe
    jobs_end_later,   // the reader drains the pipe slowly while the jobs end by themselves
    reader_drains,    // the reader drains the pipe, and nothing else happens
    reader_closes,    // the reader closes its end
    jobs_end_then_signal,  // the background job ends, its trap's call blocks, then the signal goes to bash
    none,                  // nothing: the call must not wait for the reader
};

// What a row hands bash as descriptor 8 beside the pipe on 9.
enum class on_descriptor_8 {
    nothing,
    full_pipe,    // a full pipe, which the test never reads
    shut_socket,  // a socket whose peer reads no more
};

// One row of the tables of blocked calls. Each runs twice, once with the
// builtin, once with bash's own printf in its place, as the yardstick:
// the builtin must deliver every line that printf delivers, whole, never
// cut one, and give way no later than printf. Where a row is better than
// printf, its name says how.
struct blocked_case {
    std::string name;
    std::string script;  // its call of rtstamp writes to descriptor 9
    event happens = event::none;
    int signal_number = 0;
    bool in_a_child = false;  // the call is made by a subshell of the script
    run_result expected = {};
    std::string written = {};  // what reaches the pipe after the filler
    std::size_t room = 0;      // what the filler leaves free in each buffer of the pipe
    std::vector<std::string> environment = {};
    stream kind = stream::full_pipe;
    bool opened_without_waiting = false;  // the pipe is O_NONBLOCK
    // What starts bash, such as setpriv as another user, or unshare.
    std::vector<std::string> wrapper = {};
    on_descriptor_8 also_on_8 = on_descriptor_8::nothing;
    // Where the condition is made inside the builtin's own calls, printf
    // meets a full pipe and this event in its place.
    event printf_meets = event::none;
};

// Each call of ppoll raises SIGUSR1 just before it waits.
const std::string signal_before_wait = "LD_PRELOAD=" SIGNAL_BEFORE_WAIT_LIBRARY;
// Another writer fills the pipe just before each write to it.
const std::string fill_before_write = "LD_PRELOAD=" FILL_BEFORE_WRITE_LIBRARY;
// The kernel cannot be asked about a pipe or a socket, as before Linux 6.4.
const std::string old_kernel = "LD_PRELOAD=" NOWAIT_UNSUPPORTED_LIBRARY;
// A filter of system calls fails pwritev2 and sendmsg with EPERM.
const std::string filtered_ask = "LD_PRELOAD=" REFUSE_PWRITEV2_LIBRARY;
// A filter fails ppoll with EPERM, or with ENOSYS; or poll and ppoll both.
const std::string filtered_wait = "LD_PRELOAD=" REFUSE_PPOLL_LIBRARY;
const std::string filtered_wait_enosys = "LD_PRELOAD=" REFUSE_PPOLL_ENOSYS_LIBRARY;
const std::string filtered_poll = "LD_PRELOAD=" REFUSE_POLL_LIBRARY;
// The kernel takes half of each write to the pipe, at most.
const std::string short_counts = "LD_PRELOAD=" SHORT_WRITES_LIBRARY;

// A trapped signal that comes before the call, whose trap writes to
// standard output.
const std::string pending_trap =
    "trap 'echo TRAP' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) >&9; echo \"status $?\"";

// printf in the builtin's place: its line, whatever the call.
const std::string printf_line = "1.000000000\n";
const std::string printf_in_its_place = "rtstamp() { printf '%s\\n' 1.000000000; }\n";

// What one run of a row came to.
struct blocked_run {
    std::string written;
    bool ended_without_reader;
};

// Runs the row once. The builtin's run must meet the row's expectations;
// printf's only makes the same moves, and is weighed against it.
blocked_run run_blocked_case(const blocked_case& test, bool with_printf)
{
    const bool in_its_place = with_printf && test.printf_meets != event::none;
    const event happens = in_its_place ? test.printf_meets : test.happens;
    full_pipe full = in_its_place ? fill_pipe() : make_stream(test.kind, test.room);
    if (test.opened_without_waiting) {
        fcntl(full.writer, F_SETFL, fcntl(full.writer, F_GETFL) | O_NONBLOCK);
    }
    std::vector<int> handed_over{full.writer};
    int second[2] = {-1, -1};
    if (test.also_on_8 == on_descriptor_8::shut_socket) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
        shutdown(second[1], SHUT_RD);
        handed_over.push_back(second[0]);
    }
    if (test.also_on_8 == on_descriptor_8::full_pipe) {
        const full_pipe unread = fill_pipe();
        second[0] = unread.writer;
        second[1] = unread.reader;
        handed_over.push_back(second[0]);
    }
    std::vector<std::string> command = test.wrapper;
    if (happens == event::signal_to_group) {
        command.insert(command.begin(), "/usr/bin/setsid");
    }
    command.insert(command.end(),
                   {"/bin/bash", "-c", (with_printf ? printf_in_its_place : load_builtin) + test.script});
    started_program bash = start_program(command[0], command, output_to::pipe, test.environment, handed_over);
    close(full.writer);
    close(second[0]);
    second[0] = -1;
    pid_t caller = bash.pid;
    if (happens == event::none) {
        // printf may wait for the reader, or not.
        const bool ended =
            comes_true([&] { return has_ended(bash.pid) || (with_printf && waits_to_write(caller)); });
        EXPECT_TRUE(ended || with_printf) << "the call waited for the reader";
    } else {
        if (happens == event::jobs_end_then_signal) {
            // The job has set its trap once it has started its own child,
            // and then ends of its own accord, so that bash reports nothing,
            // while bash waits for it.
            EXPECT_TRUE(comes_true([&] {
                const std::vector<pid_t> jobs = children(bash.pid);
                return !jobs.empty() && !children(jobs.front()).empty() && waits_for_a_child(bash.pid);
            })) << "no background job, or no wait for it";
            kill(children(bash.pid).front(), SIGTERM);
        }
        if (test.in_a_child) {
            EXPECT_TRUE(comes_true([&] { return !children(bash.pid).empty(); })) << "no subshell";
            caller = children(bash.pid).empty() ? bash.pid : children(bash.pid).front();
        }
        EXPECT_TRUE(comes_true([&] { return waits_to_write(caller); }))
            << "the call never blocked: " << what_it_does(caller);
        // Until bash waits for its subshell, it may not yet have made ready
        // for a signal while it waits: a loaded machine shows it.
        EXPECT_TRUE(!test.in_a_child || comes_true([&] { return waits_for_a_child(bash.pid); }))
            << "bash does not wait for its subshell: " << what_it_does(bash.pid);
        switch (happens) {
        case event::jobs_end: {
            // bash reaps them once the call returns: SIGCHLD waits till then.
            const std::vector<pid_t> jobs = children(bash.pid);
            EXPECT_FALSE(jobs.empty()) << "no background job";
            for (pid_t job : jobs) {
                kill(job, SIGKILL);
            }
            for (pid_t job : jobs) {
                EXPECT_TRUE(comes_true([&] { return is_gone(job); })) << "a job lives on";
            }
            break;
        }
        case event::reader_closes:
            close(full.reader);
            full.reader = -1;
            EXPECT_TRUE(comes_true([&] { return has_ended(bash.pid); })) << "the call waits on";
            break;
        case event::signal_held:
            kill(bash.pid, test.signal_number);
            EXPECT_TRUE(comes_true([&] { return has_reached(bash.pid, test.signal_number); }));
            break;
        case event::signal_to_shell:
        case event::signal_to_call:
        case event::signal_to_group:
        case event::jobs_end_then_signal:
            // Sent apart, the call's signal can end the subshell, and bash
            // reap it, before bash has its own.
            if (happens == event::signal_to_group) {
                kill(-bash.pid, test.signal_number);
            }
            if (happens == event::signal_to_call) {
                kill(caller, test.signal_number);
            }
            if (happens == event::signal_to_shell || happens == event::jobs_end_then_signal) {
                kill(bash.pid, test.signal_number);
            }
            if (!with_printf) {
                // A call that holds on regardless is let go, so that it
                // fails rather than hangs.
                EXPECT_TRUE(comes_true([&] { return has_ended(bash.pid); }))
                    << "the signal did not end the call";
                // bash can end by the signal before its subshell has run to
                // act on its own; woken then by room and the signal at once,
                // the call writes, as printf's write would.
                EXPECT_TRUE(comes_true([&] { return is_gone(caller); }))
                    << "the signal did not end the subshell";
            } else {
                // printf's message may wait for the reader in turn.
                EXPECT_TRUE(comes_true([&] {
                    return has_reached(caller, test.signal_number) &&
                           has_reached(bash.pid, test.signal_number);
                }));
            }
            break;
        default:
            break;
        }
    }
    const blocked_run run{happens == event::jobs_end_later ? drain(full, 256, 2000) : drain(full),
                          has_ended(bash.pid)};
    // printf's write, given way, keeps its line for the next one, which
    // waits on the pipe that is never read, until it is closed.
    close(second[1]);
    const run_result result = finish_program(bash);
    if (!with_printf) {
        EXPECT_EQ(run.written, test.written);
        expect_result(result, test.expected.out, test.expected.err, test.expected.status);
    }
    close(full.reader);
    return run;
}

// A line whole: one that ends in its newline and holds no other.
bool is_whole(const std::string& line)
{
    return !line.empty() && line.find('\n') == line.size() - 1;
}

void run_blocked_cases(const std::vector<blocked_case>& cases)
{
    for (const blocked_case& test : cases) {
        SCOPED_TRACE(test.name);
        const blocked_run builtin = run_blocked_case(test, false);
        const blocked_run printf = run_blocked_case(test, true);
        EXPECT_TRUE(builtin.written.empty() || is_whole(builtin.written))
            << "a cut line: " << builtin.written;
        // A trap of printf's run may write before or after its line, while
        // the call's redirection holds.
        if (("\n" + printf.written).find("\n" + printf_line) != std::string::npos) {
            EXPECT_TRUE(is_whole(builtin.written)) << "printf delivered its line, the builtin did not";
        } else {
            EXPECT_TRUE(builtin.ended_without_reader) << "printf gave way sooner: " << printf.written;
        }
    }
}

// A call blocked on a full pipe gives way to a signal that bash must act
// on, as bash's own printf does, and bash then acts on it, from any depth;
// nothing else cuts the line short, or costs it.
TEST(Builtin, ABlockedWriteGivesWayToWhatBashMustActOn)
{
    SKIP_WITHOUT_PROC();
    // Descriptor 7: a pipe whose reader has gone; descriptor 6: a FIFO's.
    const std::string no_reader = "exec 7> >(:); wait $!; ";
    const std::string no_fifo_reader =
        "folder=$(mktemp -d); mkfifo \"$folder/fifo\"; exec 7<>\"$folder/fifo\" 6>\"$folder/fifo\" 7<&-; "
        "rm -r \"$folder\"; ";
    const std::string pending_trap_to_stderr =
        "trap 'echo TRAP >&2' USR1; rtstamp d 1 0 2 0 $(kill -USR1 $$) "
        ">&9; echo \"status $?\"";
    const std::string trapped_call = "trap 'echo TRAP' USR1; rtstamp n >&9; echo \"status $?\"";
    run_blocked_cases({
        {.name = "a trapped INT runs its trap and the script goes on",
         .script = "trap 'echo TRAP >&2' INT; rtstamp n >&9; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGINT,
         .expected = {"status 255\n", output_message + "TRAP\n", 0}},
        {.name = "a trapped TERM as well",
         .script = "trap 'echo TRAP >&2' TERM; rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGTERM,
         .expected = {"status 255\n", output_message + "TRAP\n", 0}},
        {.name = "an untrapped INT ends the shell",
         .script = "rtstamp n >&9; echo not reached",
         .happens = event::signal_to_shell,
         .signal_number = SIGINT,
         .expected = {"", "", -SIGINT}},
        // bash records a SIGINT during `wait` only for itself, so that
        // nothing that the call can look at shows it: printf's write gives
        // way to it with "Interrupted system call", status 1.
        {.name = "an INT while a trap that `wait` runs blocks gives way, and the script goes on",
         .script = "trap 'rtstamp n >&9; echo \"trap status $?\" >&2' CHLD; "
                   "(trap 'kill $!; exit 0' TERM; sleep 60 & wait) & wait $!; echo \"wait $?\"",
         .happens = event::jobs_end_then_signal,
         .signal_number = SIGINT,
         .expected = {"wait 0\n", output_message + "trap status 255\n", 0}},
        {.name = "Ctrl-C on a subshell's last command ends the script",
         .script = "( rtstamp n >&9 ); echo \"went on $?\"",
         .happens = event::signal_to_group,
         .signal_number = SIGINT,
         .in_a_child = true,
         .expected = {"", "", -SIGINT}},
        // Whether bash then ends the script depends on a race of its own
        // (with printf as well) once the group gets the signal, so the
        // signal goes to the element alone.
        {.name = "an INT ends an element of a pipeline as interrupted",
         .script = "rtstamp n >&9 | :; echo \"went on ${PIPESTATUS[0]}\"",
         .happens = event::signal_to_call,
         .signal_number = SIGINT,
         .in_a_child = true,
         .expected = {"went on 130\n", "", 0}},
        {.name = "a trapped signal that came before the call waits with the line for the reader, and its "
                 "trap runs after",
         .script = pending_trap_to_stderr,
         .happens = event::reader_drains,
         .expected = {"status 0\n", "TRAP\n", 0},
         .written = "1.000000000\n"},
        {.name = "and so where the kernel cannot be asked about the pipe",
         .script = pending_trap_to_stderr,
         .happens = event::reader_drains,
         .expected = {"status 0\n", "TRAP\n", 0},
         .written = "1.000000000\n",
         .environment = {old_kernel}},
        {.name = "and so where a filter of system calls refuses to be asked",
         .script = pending_trap_to_stderr,
         .happens = event::reader_drains,
         .expected = {"status 0\n", "TRAP\n", 0},
         .written = "1.000000000\n",
         .environment = {filtered_ask}},
        {.name = "a WINCH trap that waits when the call starts does not cut the line",
         .script = "trap 'echo TRAP' WINCH; rtstamp d 1 0 2 0 \"$(kill -WINCH $$)\" >&9; echo \"status $?\"",
         .happens = event::reader_drains,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n"},
        {.name = "nor a WINCH that comes while the line waits, with a WINCH trap set",
         .script = "trap 'echo TRAP' WINCH; rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::signal_held,
         .signal_number = SIGWINCH,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n"},
        // The shell reaps the job on SIGCHLD while the command substitution
        // waits for it to leave the shell's children, since its number may
        // soon be another process's. The job ends only once the command
        // substitution has started: bash can misread the text of one that
        // starts with a trap pending.
        {.name = "nor does a CHLD trap that waits for a job that has ended",
         .script = "folder=$(mktemp -d); trap : CHLD; until [ -e \"$folder/started\" ]; do :; done & "
                   "rtstamp d 1 0 2 0 \"$(: >\"$folder/started\"; while read -r jobs "
                   "</proc/$$/task/$$/children; [[ \" $jobs \" == *\" $! \"* ]]; do :; done)\" >&9; "
                   "echo \"status $?\"; rm -r \"$folder\"",
         .happens = event::reader_drains,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n"},
        // The last moment at which a signal can come too soon for the wait,
        // after the kernel has said that the line would wait: printf's
        // write meets it as a signal while it waits. A call that waits
        // otherwise than in ppoll does not meet it here.
        {.name = "a trapped signal that comes just before the wait ends it",
         .script = trapped_call,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", output_message, 0},
         .environment = {signal_before_wait},
         .printf_meets = event::signal_to_shell},
        // The message would wait too, as printf's does.
        {.name = "a write that another writer beat to the room gives way as well, and its message, left "
                 "out, does not wait as printf's",
         .script = "trap 'echo TRAP' USR1; rtstamp n >&9 2>&9; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", "", 0},
         .environment = {fill_before_write},
         .kind = stream::empty_pipe,
         .printf_meets = event::signal_to_shell},
        {.name = "a line whose ask after the wait finds the room taken again waits in printf's write",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::reader_drains,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n",
         .environment = {fill_before_write},
         .printf_meets = event::reader_drains},
        {.name = "a pipe with room for the line in its last buffer takes it, as printf's line",
         .script = pending_trap_to_stderr,
         .expected = {"status 0\n", "TRAP\n", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line},
        {.name = "and so where the kernel cannot be asked about the pipe",
         .script = pending_trap_to_stderr,
         .expected = {"status 0\n", "TRAP\n", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line,
         .environment = {old_kernel}},
        {.name = "and so where a filter of system calls refuses to be asked",
         .script = pending_trap_to_stderr,
         .expected = {"status 0\n", "TRAP\n", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line,
         .environment = {filtered_ask}},
        {.name = "where a filter of system calls refuses the wait, the line waits in printf's write",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::reader_drains,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n",
         .environment = {filtered_wait}},
        {.name = "and so where it fails the wait with ENOSYS",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::reader_drains,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n",
         .environment = {filtered_wait_enosys}},
        {.name = "and gives way there as printf's",
         .script = trapped_call,
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", output_message, 0},
         .environment = {filtered_wait}},
        {.name = "where the filter refuses every poll, a line that gave way still says so on standard error",
         .script = trapped_call,
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", output_message, 0},
         .environment = {filtered_poll}},
        {.name = "a line that the kernel takes in parts arrives whole, as printf's",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line,
         .environment = {short_counts}},
        {.name = "and so where it takes them while the reader drains",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::reader_drains,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n",
         .environment = {short_counts}},
        {.name = "where the kernel cannot be asked, a write that waits gives way as printf's",
         .script = trapped_call,
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", output_message, 0},
         .environment = {filtered_ask}},
        {.name = "and so on a full socket",
         .script = trapped_call,
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", output_message, 0},
         .environment = {filtered_ask},
         .kind = stream::full_socket},
        // As the executable's write; printf's status is 1.
        {.name = "a full pipe opened without waiting fails at once",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .expected = {"status 255\n", output_message, 0},
         .opened_without_waiting = true},
        {.name = "a socket whose peer goes away while the line waits fails it, and the script goes on",
         .script = "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::reader_closes,
         .expected = {"status 255\n", output_message, 0},
         .kind = stream::full_socket},
        {.name = "a pipe whose reader goes away while the line waits ends the shell by SIGPIPE, as printf's "
                 "line does",
         .script = "rtstamp n >&9; echo not reached",
         .happens = event::reader_closes,
         .expected = {"", "", -SIGPIPE}},
        {.name = "and so does a pipe whose reader has gone before the call",
         .script = no_reader + "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&7; echo not reached",
         .expected = {"", "", -SIGPIPE}},
        {.name = "and a FIFO whose reader has gone",
         .script = no_fifo_reader + "trap 'echo TRAP' USR1; rtstamp n $(kill -USR1 $$) >&6; echo not reached",
         .expected = {"", "", -SIGPIPE}},
        {.name = "the message is left out where standard error would wait, as printf's does",
         .script = "trap 'echo TRAP' USR1; rtstamp n >&9 2>&9; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", "", 0}},
        {.name = "and where standard error's reader has gone, where printf's message raises SIGPIPE",
         .script = no_reader + "trap 'echo TRAP' USR1; rtstamp n >&9 2>&7; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", "", 0}},
        {.name = "and where standard error is a socket whose peer reads no more, where printf's message "
                 "raises SIGPIPE",
         .script = "trap 'echo TRAP' USR1; rtstamp n >&9 2>&8; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", "", 0},
         .also_on_8 = on_descriptor_8::shut_socket},
        {.name = "but not where standard error has room in its last buffer",
         .script = "trap 'echo TRAP' USR1; rtstamp n >&8 2>&9; echo \"status $?\"",
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", "", 0},
         .written = output_message,
         .room = room_for_a_line,
         .also_on_8 = on_descriptor_8::full_pipe},
        {.name = "a background job that ends meanwhile does not cut the write",
         .script = "sleep 60 & rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::jobs_end,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n"},
        {.name = "nor do 200 jobs with a CHLD trap that end before the call and while a slow reader drains",
         .script = "trap : CHLD; for ((i = 0; i < 200; i++)); do sleep 0.$((i % 9 + 1)) & done; "
                   "rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         .happens = event::jobs_end_later,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n"},
    });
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
    run_blocked_cases({
        {.name = "a pipe's read end as standard output takes no line",
         .script = read_end + "rtstamp n 1<&5; echo \"status $?\"" + read_back,
         .expected = {"status 255\n", output_message, 0}},
        {.name = "nor where the kernel cannot be asked about the pipe",
         .script = read_end + "rtstamp n 1<&5; echo \"status $?\"" + read_back,
         .expected = {"status 255\n", output_message, 0},
         .environment = {old_kernel}},
        {.name = "nor a FIFO's read end",
         .script = fifo + "rtstamp n 1<\"$folder/fifo\"; echo \"status $?\"" + fifo_read_back,
         .expected = {"status 255\n", output_message, 0}},
        {.name = "a read end as standard error takes no message",
         .script = read_end + "trap 'echo TRAP' USR1; rtstamp n >&9 2<&5; echo \"status $?\"" + read_back,
         .happens = event::signal_to_shell,
         .signal_number = SIGUSR1,
         .expected = {"TRAP\nstatus 255\n", "", 0}},
        // poll sees no room once a quarter of its buffer is queued, but
        // the write does not wait.
        {.name = "a socket with room for the line takes it at once, as printf's line",
         .script = pending_trap,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n",
         .kind = stream::busy_socket},
        {.name = "and so where the kernel cannot be asked through pwritev2",
         .script = pending_trap,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n",
         .environment = {old_kernel},
         .kind = stream::busy_socket},
    });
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
        const run_result started = run_program(probe[0], probe, output_to::pipe, {});
        if (started.status != 0) {
            GTEST_SKIP() << wrapper[0] << " cannot start bash with the builtin here"
                         << (geteuid() != 0 ? ", as the tests do not run as root" : "") << " (status "
                         << started.status << "): " << started.err;
        }
    }
    const std::string plant =
        "mount -t tmpfs tmpfs /proc && mkdir -p /proc/self/fd && : >/proc/self/fd/1 && ";
    const std::string planted_check =
        "; if [ -s /proc/self/fd/1 ]; then echo 'the planted file got the line'; fi";
    run_blocked_cases({
        {.name = "a pipe of another user's with room in its last buffer takes the line, as printf's",
         .script = pending_trap,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line,
         .wrapper = another_user},
        {.name = "and so does a FIFO that only its owner may open",
         .script = pending_trap,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line,
         .kind = stream::full_fifo,
         .wrapper = another_user},
        {.name = "a file planted where /proc was gets nothing, and the pipe gets the line",
         .script = plant + "rtstamp d 1 0 2 0 >&9; echo \"status $?\"" + planted_check,
         .happens = event::reader_drains,
         .expected = {"status 0\n", "", 0},
         .written = "1.000000000\n",
         .environment = {old_kernel},
         .wrapper = own_mounts},
        {.name = "nor where a trapped signal is pending and the last buffer has room",
         .script = plant + pending_trap + planted_check,
         .expected = {"TRAP\nstatus 0\n", "", 0},
         .written = "1.000000000\n",
         .room = room_for_a_line,
         .environment = {old_kernel},
         .wrapper = own_mounts},
    });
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

// bash loads the builtin only where it was built with the headers of this
// release; refused, the load fails with a line that names both releases,
// and `rtstamp` runs the executable on PATH.
TEST(Builtin, LoadsOnlyIntoTheReleaseOfBashWhoseHeadersBuiltIt)
{
    std::string release =
        run_program("/bin/bash", {"bash", "-c", "echo \"${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}\""},
                    output_to::pipe, {})
            .out;
    release.pop_back();
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    ASSERT_EQ(symlink(tested_executable.c_str(), (folder + "/rtstamp").c_str()), 0) << std::strerror(errno);
    struct load_case {
        std::string builtin;
        std::string out;
        std::string err;
    };
    const load_case cases[] = {
        {RTSTAMP_BUILTIN, "0 builtin\n1.000000000\n", ""},
#ifdef ANOTHER_RELEASE_BUILTIN
        {ANOTHER_RELEASE_BUILTIN, "1 file\n1.000000000\n",
         "bash: line 1: enable: rtstamp: built for bash " ANOTHER_BASH_RELEASE ", cannot load into bash " +
             release + "\nbash: line 1: enable: load function for rtstamp returns failure (0): not loaded\n"},
#endif
    };
    for (const load_case& test : cases) {
        SCOPED_TRACE(test.builtin);
        expect_result(
            run_program("/bin/bash",
                        {"bash", "-c",
                         "enable -f \"$1\" rtstamp; echo \"$? $(type -t rtstamp)\"; rtstamp d 1 0 2 0",
                         "bash", test.builtin},
                        output_to::pipe, {"PATH=" + folder}),
            test.out, test.err, 0);
    }
    unlink((folder + "/rtstamp").c_str());
    rmdir(folder.c_str());
#ifndef ANOTHER_RELEASE_BUILTIN
    GTEST_SKIP() << "the refusal: no builtin was built for another release, as bash's headers for loadables "
                    "are missing";
#endif
}
}  // namespace

#endif
