// SPDX-License-Identifier: MIT
// Every system call of a line's delivery failed in turn, as the kernel
// fails it, by strace's fault injection: at its first, its second and
// every occurrence, with each error that the call can return. The calls
// are the ones that a traced run makes from its first call on descriptor
// 1 until the line is done, so a call that the code comes to make is
// failed too. bash's own printf meets the same fault in its own delivery,
// as the yardstick of the builtin and the executable.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string strace = "/usr/bin/strace";
const std::string the_line = "1.000000000\n";

// What each call can fail with beside EPERM and ENOSYS, which a filter of
// system calls returns for any call. An EINTR of ppoll means that a
// handler ran: a signal to give way to, as the blocked-write rows show.
const std::map<std::string, std::vector<int>> own_errors = {
    {"write", {EAGAIN, EBADF, EFAULT, EINTR, EINVAL, EIO, ENOSPC, EPIPE}},
    {"pwritev2", {EAGAIN, EBADF, EFAULT, EINTR, EINVAL, EIO, ENOSPC, EPIPE, EOPNOTSUPP}},
    {"sendmsg", {EAGAIN, EBADF, ECONNRESET, EINTR, EINVAL, ENOBUFS, ENOMEM, EOPNOTSUPP, EPIPE}},
    {"poll", {EFAULT, EINTR, EINVAL, ENOMEM}},
    {"ppoll", {EFAULT, EINVAL, ENOMEM}},
    {"rt_sigprocmask", {EFAULT, EINVAL}},
    {"newfstatat", {EBADF, EFAULT, ENOMEM, EOVERFLOW}},
    {"fstat", {EBADF, EFAULT, ENOMEM, EOVERFLOW}},
    {"fcntl", {EBADF, EINVAL}},
};

// Where standard output goes. A full pipe or socket is drained once the
// traced program writes or waits on it.
enum class sink { file, pipe_with_room, full_pipe, full_socket, null_device };

struct sink_ends {
    int writer;
    int reader;  // -1 for /dev/null
};

sink_ends open_sink(sink kind)
{
    switch (kind) {
    case sink::file: {
        char name[] = "/tmp/rtstamp_test.XXXXXX";
        const int file = mkostemp(name, O_CLOEXEC);
        unlink(name);
        return {file, file};
    }
    case sink::null_device:
        return {open("/dev/null", O_WRONLY | O_CLOEXEC), -1};
    default: {
        const full_pipe ends = make_stream(kind == sink::pipe_with_room ? stream::empty_pipe
                                           : kind == sink::full_pipe    ? stream::full_pipe
                                                                        : stream::full_socket,
                                           0);
        return {ends.writer, ends.reader};
    }
    }
}

// One run under strace, and what reached the sink after any filler.
struct traced_run {
    run_result result;
    std::string written;
    bool ended;
};

// Reads until every writer has closed the sink, which the program and
// strace do as they end.
bool read_to_the_end(int reader, std::string* written)
{
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
    return comes_true([&] {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = read(reader, buffer, sizeof buffer)) > 0) {
            written->append(buffer, static_cast<std::size_t>(count));
        }
        return count == 0;
    });
}

traced_run run_traced(const std::vector<std::string>& command, sink kind,
                      const std::vector<std::string>& options)
{
    const sink_ends ends = open_sink(kind);
    // sh moves the sink onto descriptor 1 before strace starts: strace
    // traces only what it starts.
    std::vector<std::string> words{"sh", "-c", "exec >&9 9>&-; exec \"$@\"", "sh", strace, "-qq"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), command.begin(), command.end());
    // A sanitized build's leaks are checked by every other test: its leak
    // checker cannot run under strace.
    const started_program started =
        start_program("/bin/sh", words, output_to::pipe, {"ASAN_OPTIONS=detect_leaks=0"}, {ends.writer});
    if (kind != sink::file) {
        close(ends.writer);
    }
    if (kind == sink::full_pipe || kind == sink::full_socket) {
        comes_true([&] {
            const std::vector<pid_t> traced = children(started.pid);
            return has_ended(started.pid) || (!traced.empty() && waits_to_write(traced.front()));
        });
    }
    traced_run run{{}, {}, true};
    if (kind == sink::file || kind == sink::null_device) {
        run.ended = comes_true([&] { return has_ended(started.pid); });
    } else {
        run.ended = read_to_the_end(ends.reader, &run.written);
    }
    if (!run.ended) {
        for (pid_t traced : children(started.pid)) {
            kill(traced, SIGKILL);
        }
        kill(started.pid, SIGKILL);
    }
    run.result = finish_program(started);
    if (kind == sink::file) {
        char buffer[4096];
        const ssize_t count = pread(ends.reader, buffer, sizeof buffer, 0);
        run.written.assign(buffer, static_cast<std::size_t>(count > 0 ? count : 0));
    }
    if (ends.reader != -1) {
        close(ends.reader);
    }
    run.written.erase(0, std::min(run.written.find_first_not_of('.'), run.written.size()));
    return run;
}

// How often a call came before the delivery, and how often within it.
struct call_count {
    int before = 0;
    int within = 0;
};

// The delivery's calls, from the first on descriptor 1 until the end
// marker, or the end of the process.
std::map<std::string, call_count> calls_of_the_delivery(const std::vector<std::string>& command, sink kind,
                                                        const std::string& end_marker)
{
    char log_name[] = "/tmp/rtstamp_test.XXXXXX";
    close(mkstemp(log_name));
    const traced_run listing = run_traced(command, kind, {"-o", log_name});
    EXPECT_EQ(listing.result.status, 0) << listing.result.err;
    std::istringstream log{read_all(open(log_name, O_RDONLY | O_CLOEXEC))};
    unlink(log_name);
    const std::regex call_line{"([a-z0-9_]+)\\((.*)"};
    const std::regex on_standard_output{"(\\[\\{fd=)?1[,}].*"};
    std::map<std::string, call_count> counts;
    bool within = false;
    std::smatch call;
    for (std::string line; std::getline(log, line);) {
        if (!std::regex_match(line, call, call_line)) {
            continue;
        }
        const std::string name = call[1];
        if ((!end_marker.empty() && line.find(end_marker) != std::string::npos) || name == "exit_group") {
            break;
        }
        within = within || std::regex_match(call[2].str(), on_standard_output);
        ++(within ? counts[name].within : counts[name].before);
    }
    std::erase_if(counts, [](const auto& entry) { return entry.second.within == 0; });
    EXPECT_FALSE(counts.empty()) << "the traced run made no call on descriptor 1";
    return counts;
}

// strace's options that fail `name` with `error` at `occurrence` of its
// calls within the delivery: "first", "second" or "every".
std::vector<std::string> injection(const std::string& name, int error, const std::string& occurrence,
                                   const call_count& count)
{
    const int first = count.before + 1;
    const std::string when = occurrence == "first"    ? std::to_string(first)
                             : occurrence == "second" ? std::to_string(first + 1)
                                                      : std::to_string(first) + "+";
    return {"-o", "/dev/null",
            "-e", "trace=" + name,
            "-e", "inject=" + name + ":error=" + std::to_string(error) + ":when=" + when};
}

const char* const sink_names[] = {"file", "pipe_with_room", "full_pipe", "full_socket", "null_device"};

void PrintTo(sink kind, std::ostream* stream)
{
    *stream << sink_names[static_cast<int>(kind)];
}

std::string sink_name(const testing::TestParamInfo<sink>& info)
{
    return sink_names[static_cast<int>(info.param)];
}

class InjectedFaults : public testing::TestWithParam<sink> {};

TEST_P(InjectedFaults, NoCallOfTheDeliveryLosesALineThatPrintfDeliversOrCutsOne)
{
    SKIP_UNDER_AN_EMULATOR("strace would trace the emulator");
    if (access(strace.c_str(), X_OK) != 0) {
        GTEST_SKIP() << strace << " is missing: apt-get install strace";
    }
    const run_result probe =
        run_program(strace, {strace, "-qq", "-o", "/dev/null", "/bin/true"}, output_to::pipe, {});
    if (probe.status != 0) {
        GTEST_SKIP() << strace << " cannot trace here (status " << probe.status << "): " << probe.err;
    }
    const sink kind = GetParam();
    if (kind == sink::full_pipe || kind == sink::full_socket) {
        SKIP_WITHOUT_PROC();
    }
    const bool readable = kind != sink::null_device;
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string end_marker = std::string{mkdtemp(folder_template)} + "/end";
    rmdir(folder_template);
    const std::string then_end = "; status=$?; [[ -e " + end_marker + " ]]; exit $status";

    struct delivering {
        std::string name;
        std::vector<std::string> command;
        std::string end_marker;
    };
    std::vector<delivering> tested{{"executable", {tested_executable, "d", "1", "0", "2", "0"}, ""}};
#ifdef RTSTAMP_BUILTIN
    tested.push_back(
        {"builtin", {"/bin/bash", "-c", load_builtin + "rtstamp d 1 0 2 0" + then_end}, end_marker});
#endif
    const std::vector<std::string> printf_command{"/bin/bash", "-c", "printf '%s\\n' 1.000000000" + then_end};
    const std::map<std::string, call_count> printf_calls =
        calls_of_the_delivery(printf_command, kind, end_marker);
    const traced_run printf_unfailed = run_traced(printf_command, kind, {"-e", "trace=none"});

    for (const delivering& front : tested) {
        for (const auto& [name, count] : calls_of_the_delivery(front.command, kind, front.end_marker)) {
            const auto errors = own_errors.find(name);
            if (errors == own_errors.end()) {
                ADD_FAILURE() << front.name << " makes " << name << ", whose errors the table does not list";
                continue;
            }
            std::vector<int> each_error = errors->second;
            each_error.insert(each_error.end(), {EPERM, ENOSYS});
            for (int error : each_error) {
                for (const std::string occurrence : {"first", "second", "every"}) {
                    if (occurrence == "second" && count.within < 2) {
                        continue;
                    }
                    SCOPED_TRACE(front.name + ": " + name + " fails with " + strerrorname_np(error) +
                                 " at its " + occurrence + " call");
                    const traced_run run =
                        run_traced(front.command, kind, injection(name, error, occurrence, count));
                    const auto printf_count = printf_calls.find(name);
                    const traced_run printf =
                        printf_count == printf_calls.end()
                            ? printf_unfailed
                            : run_traced(printf_command, kind,
                                         injection(name, error, occurrence, printf_count->second));
                    if (!run.ended || !printf.ended) {
                        ADD_FAILURE() << (run.ended ? "printf" : front.name) << " hangs";
                        continue;
                    }
                    if (run.result.status == 0) {
                        EXPECT_EQ(run.result.err, "");
                        EXPECT_EQ(run.written, readable ? the_line : "");
                    } else {
                        expect_result(run.result, "", output_message, 255);
                        EXPECT_EQ(run.written, "") << "a line written, and a failure reported";
                    }
                    if (printf.result.status == 0 && printf.written == (readable ? the_line : "")) {
                        EXPECT_EQ(run.result.status, 0) << "printf delivered its line";
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EverySink, InjectedFaults,
                         testing::Values(sink::file, sink::pipe_with_room, sink::full_pipe, sink::full_socket,
                                         sink::null_device),
                         sink_name);

}  // namespace
