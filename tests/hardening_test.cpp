// SPDX-License-Identifier: MIT
// What the executable's headers claim of its memory, seen in a run of it:
// a header says what start-up should do, the mappings what it did; and
// that configure claims only what links.

#include <elf.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// One line of /proc/PID/maps.
struct mapping {
    std::uint64_t start;
    std::uint64_t end;
    std::string permissions;
    std::uint64_t offset;
    std::string path;
};

std::vector<mapping> mappings(pid_t pid)
{
    std::vector<mapping> all;
    const std::string text = read_all(open(("/proc/" + std::to_string(pid) + "/maps").c_str(), O_RDONLY));
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long long from = 0;
        unsigned long long to = 0;
        unsigned long long offset = 0;
        char permissions[5] = {};
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %llx %*s %*s %n", &from, &to, permissions, &offset,
                        &path_at) == 4) {
            all.push_back({from, to, permissions, offset, line.substr(static_cast<std::size_t>(path_at))});
        }
    }
    return all;
}

// Whether the process is blocked in write, as it is on a full pipe.
bool blocked_in_write(pid_t pid)
{
    const std::string call = read_all(open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY));
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

// The mappings of a run of the executable stopped at the write of its
// line: its standard output is a pipe that is already full.
std::vector<mapping> mappings_at_the_write()
{
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), '.');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    fcntl(ends[1], F_SETFL, flags);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        exec_program(tested_executable, {"rtstamp", "n"}, {});
    }
    close(ends[1]);
    std::vector<mapping> seen;
    if (comes_true([&] { return blocked_in_write(child); })) {
        seen = mappings(child);
    } else {
        ADD_FAILURE() << "the run never blocked in write";
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ends[0]);
    return seen;
}

TEST(Hardening, TheRelroRangeIsReadOnlyInARun)
{
    SKIP_UNDER_AN_EMULATOR("/proc shows the emulator's own mappings, not the executable's");
    if (access("/proc/self/syscall", R_OK) != 0) {
        GTEST_SKIP() << "/proc/self/syscall cannot be read here, so nothing shows a blocked write";
    }
    const std::vector<elf_segment>& segments = executable_elf.segments;
    const auto relro = std::find_if(segments.begin(), segments.end(),
                                    [&](const elf_segment& segment) { return segment.type == PT_GNU_RELRO; });
    if (relro == segments.end()) {
        // CI's readelf checks hold each build that claims RELRO to it.
        GTEST_SKIP() << tested_executable << " has no PT_GNU_RELRO, and claims no RELRO";
    }
    const auto first = std::find_if(segments.begin(), segments.end(), [&](const elf_segment& segment) {
        return segment.type == PT_LOAD && segment.offset == 0;
    });
    ASSERT_NE(first, segments.end()) << tested_executable << " maps no segment from the start of its file";

    const std::vector<mapping> seen = mappings_at_the_write();
    char path[PATH_MAX];
    ASSERT_NE(realpath(tested_executable.c_str(), path), nullptr);
    const auto image = std::find_if(
        seen.begin(), seen.end(), [&](const mapping& each) { return each.path == path && each.offset == 0; });
    ASSERT_NE(image, seen.end()) << "no mapping of " << path << " from the start of the file";
    // The whole pages of the range, where its segments were put.
    const auto page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t base = image->start - (first->address - first->address % page_size);
    const std::uint64_t start = (base + relro->address) / page_size * page_size;
    const std::uint64_t end = (base + relro->address + relro->memory_size) / page_size * page_size;
    ASSERT_LT(start, end) << "the RELRO range holds no whole page";
    std::uint64_t covered = start;
    for (const mapping& each : seen) {
        if (each.start < end && each.end > start) {
            SCOPED_TRACE(std::to_string(each.start) + "-" + std::to_string(each.end) + " " + each.path);
            EXPECT_EQ(each.permissions, "r--p");
            if (each.start <= covered) {
                covered = std::max(covered, std::min(each.end, end));
            }
        }
    }
    EXPECT_EQ(covered, end) << "the RELRO range is not all mapped, or not in one piece";
}

// In a child just forked: every mprotect from here on fails.
bool refuse_mprotect()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mprotect, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A run whose RELRO range cannot be made read-only ends before it reads
// its arguments, with the status of a program that could not start: by
// rtstamp's own start-up in the musl executable, silently, by glibc's
// with its message.
TEST(Hardening, ARunWhoseRelroCannotBeMadeReadOnlyEnds)
{
    SKIP_UNDER_AN_EMULATOR("the emulator's own mprotect would fail first");
    const std::vector<elf_segment>& segments = executable_elf.segments;
    if (std::none_of(segments.begin(), segments.end(),
                     [](const elf_segment& segment) { return segment.type == PT_GNU_RELRO; })) {
        GTEST_SKIP() << tested_executable << " has no PT_GNU_RELRO, and nothing to make read-only";
    }
    int out[2];
    int err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int descriptor : {out[0], out[1], err[0], err[1]}) {
            close(descriptor);
        }
        if (!refuse_mprotect()) {
            std::perror("seccomp");
            _exit(126);
        }
        exec_program(tested_executable, {"rtstamp", "d", "1", "0", "2", "0"}, {});
    }
    close(out[1]);
    close(err[1]);
    const run_result result = finish_program({child, out[0], err[0]});
    if (executable_image.find("GLIBC_") == std::string::npos) {
        expect_result(result, "", "", 127);
    } else {
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("cannot apply additional memory protection after relocation"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.status, 127);
    }
}

// After a first configure took the linker script that puts the read-only
// data beside the headers, a template that no longer links gives a
// configure that falls back, in its own words, and a build that links.
TEST(Hardening, ALinkerScriptThatNoLongerLinksFallsBackAtConfigure)
{
    SKIP_UNDER_AN_EMULATOR("the native tree's own run configures this machine's toolchain");
    char folder_template[] = "/tmp/rtstamp_probe.XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string tree = folder + "/tree";
    const std::string build = folder + "/build";
    const std::vector<std::string> path{"PATH=/usr/bin:/bin"};
    const run_result copied =
        run_program("/bin/sh",
                    {"sh", "-c",
                     "mkdir \"$2\" && cd \"$1\" && cp -r CMakeLists.txt rtstamp.spec.in LICENSE "
                     "NEWS.md README.md bench cmake doc examples src \"$2\"",
                     "sh", SOURCE_FOLDER, tree},
                    output_to::pipe, path);
    ASSERT_EQ(copied.status, 0) << copied.err;
    const run_result configured =
        run_program(CMAKE_PROGRAM,
                    {"cmake", "-S", tree, "-B", build, "-DRTSTAMP_BASH_BUILTIN=OFF",
                     "-DCMAKE_C_COMPILER=" C_COMPILER, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER},
                    output_to::pipe, path);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    if (configured.out.find(", read-only data beside the headers,") == std::string::npos) {
        run_program("/bin/rm", {"rm", "-r", folder}, output_to::pipe, {});
        // Configure's own line says what it applied, and why not the rest.
        const std::size_t line = configured.out.find("Hardening of rtstamp:");
        GTEST_SKIP() << "this toolchain puts no read-only data beside the headers: "
                     << configured.out.substr(std::min(line, configured.out.size()),
                                              configured.out.find('\n', line) - line);
    }
    FILE* stream = std::fopen((tree + "/cmake/read-only-first.ld.in").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("SECTIONS { .rodata : { *(.rodata } }\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    const run_result built = run_program(CMAKE_PROGRAM, {"cmake", "--build", build}, output_to::pipe, path);
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(
        built.out.find(", read-only data in a segment of its own: ld takes no script that puts it beside the "
                       "headers,"),
        std::string::npos)
        << built.out;
    expect_result(run_program(build + "/rtstamp", {"rtstamp", "d", "1", "0", "2", "0"}, output_to::pipe, {}),
                  "1.000000000\n", "", 0);
    run_program("/bin/rm", {"rm", "-r", folder}, output_to::pipe, {});
}

}  // namespace
