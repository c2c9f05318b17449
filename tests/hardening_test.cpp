// SPDX-License-Identifier: MIT
// What the executable's headers claim of its memory, seen in a run of it:
// a header says what start-up should do, the mappings what it did.

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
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
    // The end is exclusive: it is the first address after the mapping.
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
        // A last line without a newline makes find return npos, which min turns into the end of
        // the text; start then passes the size and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long long from = 0;
        unsigned long long to = 0;
        unsigned long long offset = 0;
        char permissions[5] = {};
        int path_at = 0;
        // Four conversions are counted: the skipped device and inode and the %n do not add to the
        // result. %n records where the path begins, so a path with blanks in it is kept whole. The
        // buffer holds four permission letters and the terminator.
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
    // The file begins with the number of the system call. The blank after it keeps a number such
    // as 1 from also matching 12, and searching back from position 0 tests the beginning only.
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
    // Without this flag the write that finds the pipe full would block the test itself; with it,
    // that write fails and ends the loop.
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), '.');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    // The flag belongs to the open pipe, which the child shares, so it must be restored before the
    // fork. Otherwise the child's write would fail at once and never block.
    fcntl(ends[1], F_SETFL, flags);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        exec_program(tested_executable, {"rtstamp", "n"}, {});
    }
    // The parent keeps the reading end open until the child is gone. With no reader left, the
    // child's write would raise SIGPIPE where it is meant to wait.
    close(ends[1]);
    std::vector<mapping> seen;
    if (comes_true([&] { return blocked_in_write(child); })) {
        seen = mappings(child);
    } else {
        ADD_FAILURE() << "the run never blocked in write";
    }
    // Nobody drains the pipe, so the child would not end by itself. It is killed whether or not it
    // was seen blocking, then waited for so that no zombie stays behind.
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
    const std::vector<elf_segment> segments = elf_segments(executable_image);
    const std::uint32_t pt_load = 1;
    const std::uint32_t pt_gnu_relro = 0x6474e552;
    const auto relro = std::find_if(segments.begin(), segments.end(),
                                    [&](const elf_segment& segment) { return segment.type == pt_gnu_relro; });
    if (relro == segments.end()) {
        // CI's readelf checks hold each build that claims RELRO to it.
        GTEST_SKIP() << tested_executable << " has no PT_GNU_RELRO, and claims no RELRO";
    }
    // The segment that maps the start of the file ties the addresses in the headers to the
    // addresses of the run.
    const auto first = std::find_if(segments.begin(), segments.end(), [&](const elf_segment& segment) {
        return segment.type == pt_load && segment.offset == 0;
    });
    ASSERT_NE(first, segments.end()) << tested_executable << " maps no segment from the start of its file";

    const std::vector<mapping> seen = mappings_at_the_write();
    char path[PATH_MAX];
    // The kernel lists the resolved absolute path, so a relative name or a symbolic link would
    // match no mapping.
    ASSERT_NE(realpath(tested_executable.c_str(), path), nullptr);
    const auto image = std::find_if(
        seen.begin(), seen.end(), [&](const mapping& each) { return each.path == path && each.offset == 0; });
    ASSERT_NE(image, seen.end()) << "no mapping of " << path << " from the start of the file";
    // The whole pages of the range, where its segments were put.
    const auto page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // The base is the distance between header and run addresses. If the first segment has address
    // 0 and is mapped at 0x555555554000, that is the base; if it is mapped at the very address its
    // header gives, the base is 0.
    const std::uint64_t base = image->start - (first->address - first->address % page_size);
    const std::uint64_t start = (base + relro->address) / page_size * page_size;
    // Both ends are rounded down, as protection works on whole pages and a partly covered last
    // page may hold data that stays writable. With 4096-byte pages, address 0x3dd0 and size 0x230
    // give the page from 0x3000 to 0x4000.
    const std::uint64_t end = (base + relro->address + relro->memory_size) / page_size * page_size;
    ASSERT_LT(start, end) << "the RELRO range holds no whole page";
    // The kernel lists mappings by rising address, so this mark advances only while each one
    // starts at or before it. A gap leaves it short of the end, and the last check fails.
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

}  // namespace
