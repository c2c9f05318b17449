// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// An unsigned field of an ELF header, in the image's own byte order.
std::uint64_t elf_field(const std::string& image, std::size_t at, std::size_t size)
{
    const bool big_endian = image[5] == 2;
    std::uint64_t value = 0;
    for (std::size_t place = 0; place < size; ++place) {
        value = value << 8 | static_cast<unsigned char>(image[at + (big_endian ? place : size - 1 - place)]);
    }
    return value;
}

// Whether the image has a PT_INTERP entry.
bool has_dynamic_loader(const std::string& image)
{
    const std::vector<elf_segment> segments = elf_segments(image);
    return std::any_of(segments.begin(), segments.end(), [](const elf_segment& segment) {
        const std::uint32_t pt_interp = 3;
        return segment.type == pt_interp;
    });
}

// The emulator's words come blank apart, as CMake hands them over.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    const std::string list = RTSTAMP_EMULATOR;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = std::min(list.find(' ', start), list.size());
        words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

std::vector<elf_segment> elf_segments(const std::string& image)
{
    std::vector<elf_segment> segments;
    if (image.size() < 64 || image.compare(0, 4, "\177ELF") != 0) {
        return segments;
    }
    const bool wide = image[4] == 2;
    const std::uint64_t table = elf_field(image, wide ? 32 : 28, wide ? 8 : 4);
    const std::uint64_t entry_size = elf_field(image, wide ? 54 : 42, 2);
    const std::uint64_t entries = elf_field(image, wide ? 56 : 44, 2);
    // The fields stand in another order, and are twice as wide, in a
    // 64-bit file.
    const std::size_t word = wide ? 8 : 4;
    for (std::uint64_t index = 0; index < entries; ++index) {
        const std::size_t at = static_cast<std::size_t>(table + index * entry_size);
        const std::size_t offset_at = at + (wide ? 8 : 4);
        segments.push_back({static_cast<std::uint32_t>(elf_field(image, at, 4)),
                            elf_field(image, offset_at, word), elf_field(image, offset_at + word, word),
                            elf_field(image, offset_at + 4 * word, word)});
    }
    return segments;
}

// Defined in this order because some need those above them.
const std::string tested_executable = RTSTAMP_EXECUTABLE;
const std::string executable_image = read_all(open(tested_executable.c_str(), O_RDONLY));
const bool executable_is_dynamic = has_dynamic_loader(executable_image);
const std::vector<std::string> emulator = emulator_words();

namespace {

// The command that starts the executable under test with exactly this
// argument vector.
std::vector<std::string> executable_command(const std::vector<std::string>& arguments)
{
    if (emulator.empty()) {
        return arguments;
    }
    std::vector<std::string> command = emulator;
    command.insert(command.end(), {"-0", arguments.empty() ? "" : arguments[0], tested_executable});
    command.insert(command.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    return command;
}

constexpr off_t file_limit = 1024;
constexpr off_t room_in_file = 4;

// An unlinked file, open for appending, that holds all but the room.
int file_short_of_its_limit()
{
    char name[] = "/tmp/rtstamp_test.XXXXXX";
    const int file = mkostemp(name, O_APPEND | O_CLOEXEC);
    unlink(name);
    const std::string filler(static_cast<std::size_t>(file_limit - room_in_file), '.');
    if (file == -1 || write(file, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        ADD_FAILURE() << "a file short of its limit: " << std::strerror(errno);
    }
    return file;
}

void limit_file_size(bool signalled)
{
    const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, signalled ? SIG_DFL : SIG_IGN);
}

}  // namespace

std::string read_all(int descriptor)
{
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(descriptor, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(descriptor);
    return text;
}

void exec_program(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    // A test run in the background of a shell starts with SIGINT ignored,
    // and a shell cannot trap what it was started with ignored; a build
    // may run the tests with SIGPIPE ignored, or with signals blocked,
    // which a program inherits and its subshells block again, so that a
    // signal that a test sends waits.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        std::signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

started_program start_program(const std::string& program, const std::vector<std::string>& arguments,
                              output_to output, const std::vector<std::string>& environment,
                              const std::vector<int>& handed_over)
{
    // Close-on-exec, so that the program holds no end that the test
    // means to close.
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1, -1};
    }
    const bool limited =
        output == output_to::file_at_its_limit || output == output_to::file_at_its_limit_signalled;
    const int file = limited ? file_short_of_its_limit() : -1;
    pid_t child = fork();
    if (child == 0) {
        switch (output) {
        case output_to::pipe:
            dup2(out_pipe[1], STDOUT_FILENO);
            break;
        case output_to::full_device:
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
            break;
        case output_to::closed:
            close(STDOUT_FILENO);
            break;
        case output_to::file_at_its_limit:
        case output_to::file_at_its_limit_signalled:
            dup2(file, STDOUT_FILENO);
            limit_file_size(output == output_to::file_at_its_limit_signalled);
            break;
        }
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        for (std::size_t index = 0; index < handed_over.size(); ++index) {
            // dup2 onto itself would leave it to close on exec.
            const int target = 9 - static_cast<int>(index);
            if (handed_over[index] == target) {
                fcntl(target, F_SETFD, 0);
            } else {
                dup2(handed_over[index], target);
            }
        }
        exec_program(program, arguments, environment);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {child, out_pipe[0], err_pipe[0], file};
}

run_result finish_program(const started_program& started)
{
    run_result result;
    result.out = read_all(started.out);
    result.err = read_all(started.err);
    int wait_status = 0;
    waitpid(started.pid, &wait_status, 0);
    if (started.file != -1) {
        lseek(started.file, file_limit - room_in_file, SEEK_SET);
        result.out = read_all(started.file);
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    return result;
}

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       output_to output, const std::vector<std::string>& environment)
{
    return finish_program(start_program(program, arguments, output, environment));
}

run_result run_vector(const std::vector<std::string>& arguments, output_to output,
                      const std::vector<std::string>& environment)
{
    return run_program(emulator.empty() ? tested_executable : emulator[0], executable_command(arguments),
                       output, environment);
}

#ifdef RTSTAMP_BUILTIN
const std::string load_builtin = "enable -f '" RTSTAMP_BUILTIN "' rtstamp || exit 126\n";
#endif

void PrintTo(const front_end& shipped, std::ostream* stream)
{
    *stream << shipped.name;
}

std::vector<front_end> front_ends()
{
    std::vector<front_end> all{
        {"executable", emulator.empty() ? tested_executable : emulator[0], executable_command({"rtstamp"})}};
#ifdef RTSTAMP_BUILTIN
    all.push_back({"builtin", "/bin/bash", {"bash", "-c", load_builtin + "rtstamp \"$@\"", "bash"}});
#endif
    return all;
}

std::string front_end_name(const testing::TestParamInfo<front_end>& info)
{
    return info.param.name;
}

std::string usage(const std::string& name)
{
    std::string text = "usage: " + name + " n\n";
    text += "               Prints real time clock (secs, nsecs)\n";
    text += "       " + name + " d [sec1] [nsec1] [sec2] [nsec2]\n";
    text += "               Prints difference (t2-t1) of two times\n";
    return text;
}

const std::string count_message = "Invalid number of inputs for time stamp difference.\n";
const std::string input_message = "Invalid time stamp input.\n";
const std::string output_message = "Output could not be written.\n";
const std::string clock_message = "Real time clock could not be read.\n";
const std::string builtin_option_message =
    "Option -v works only in the bash builtin: enable -f rtstamp rtstamp\n";
const std::regex reading_line{"(0|-?[1-9][0-9]*) (0|[1-9][0-9]{0,8})\n"};
const std::string quoted_difference = "d \"${start% *}\" \"${start#* }\" \"${end% *}\" \"${end#* }\"";

void expect_result(const run_result& result, const std::string& out, const std::string& err, int status)
{
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}

void expect_reading(const run_result& result)
{
    EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
    expect_result(result, result.out, "", 0);
}

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}

void fill(int writer, std::size_t block_size)
{
    int flags = fcntl(writer, F_GETFL);
    fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    const std::string block(block_size > 0 ? block_size : static_cast<std::size_t>(sysconf(_SC_PAGESIZE)),
                            '.');
    while (write(writer, block.data(), block.size()) > 0) {
    }
    fcntl(writer, F_SETFL, flags);
}

full_pipe fill_pipe(std::size_t room)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1};
    }
    fill(ends[1], static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - room);
    return {ends[0], ends[1]};
}

full_pipe make_fifo()
{
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string fifo = std::string{mkdtemp(folder_template)} + "/fifo";
    mkfifo(fifo.c_str(), 0600);
    const full_pipe ends{open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                         open(fifo.c_str(), O_WRONLY | O_CLOEXEC)};
    unlink(fifo.c_str());
    rmdir(folder_template);
    EXPECT_NE(ends.writer, -1) << "FIFO: " << std::strerror(errno);
    return ends;
}

full_pipe make_stream(stream kind, std::size_t room)
{
    if (kind == stream::full_pipe) {
        return fill_pipe(room);
    }
    if (kind == stream::full_fifo) {
        const full_pipe fifo = make_fifo();
        fill(fifo.writer, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - room);
        return fifo;
    }
    int ends[2];
    if (kind == stream::empty_pipe ? pipe2(ends, O_CLOEXEC) != 0
                                   : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        ADD_FAILURE() << "pipe or socketpair: " << std::strerror(errno);
        return {-1, -1};
    }
    const std::string block(1024, '.');
    if (kind == stream::busy_socket) {
        pollfd room_seen{ends[1], POLLOUT, 0};
        while (poll(&room_seen, 1, 0) == 1) {
            EXPECT_EQ(send(ends[1], block.data(), block.size(), MSG_DONTWAIT), 1024);
        }
    }
    if (kind == stream::full_socket) {
        while (send(ends[1], block.data(), 1, MSG_DONTWAIT) == 1) {
        }
    }
    return {ends[0], ends[1]};
}

std::string proc_file(pid_t pid, const std::string& name)
{
    return read_all(open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
}

bool waits_to_write(pid_t pid)
{
    const std::string call = proc_file(pid, "syscall");
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0 ||
           call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0;
}

std::vector<pid_t> children(pid_t pid)
{
    std::istringstream list{proc_file(pid, "task/" + std::to_string(pid) + "/children")};
    std::vector<pid_t> found;
    for (pid_t child = 0; list >> child;) {
        found.push_back(child);
    }
    return found;
}

bool is_gone(pid_t pid)
{
    const std::string stat = proc_file(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 4, ") Z ") == 0;
}

bool has_ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}
