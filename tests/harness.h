// SPDX-License-Identifier: MIT
// What the black-box tests share: they run the executable that ships and
// compare its standard output, standard error and exit status exactly.
#ifndef RTSTAMP_HARNESS_H
#define RTSTAMP_HARNESS_H

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// What the tests read of an ELF file, of either class and either byte
// order: the fields in this machine's order, the names as strings.
struct elf_segment {
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t offset;
    std::uint64_t address;
    std::uint64_t file_size;
    std::uint64_t memory_size;
};

struct elf_section {
    std::string name;
    std::uint32_t type;
    std::uint64_t flags;
    std::uint64_t address;
    std::uint64_t offset;
    std::uint64_t size;
};

struct elf_dynamic_entry {
    std::uint64_t tag;
    std::uint64_t value;
};

struct elf_file {
    // An ELF file, every table of it within the file and of records laid
    // out as <elf.h> has them.
    bool readable = false;
    std::uint16_t type = 0;
    std::vector<elf_segment> segments;
    // Their names empty where e_shstrndx names no table of them.
    std::vector<elf_section> sections;
    // The PT_DYNAMIC segment's, up to DT_NULL.
    std::vector<elf_dynamic_entry> dynamic;
    // Of .symtab and .dynsym, without the versions that ld appends.
    std::vector<std::string> symbols;
};

elf_file read_elf(const std::string& image);

// Whether the segment is a PT_LOAD that maps the section, as readelf's
// section to segment mapping has it.
bool loads(const elf_segment& segment, const elf_section& section);

extern const std::string tested_executable;
// The executable's whole file, for what it was linked with.
extern const std::string executable_image;
extern const elf_file executable_elf;
// Whether the executable names a dynamic loader, which alone can preload a
// library into it.
extern const bool executable_is_dynamic;
// The command line of the emulator that runs the executable when it is built
// for another machine; empty for a native one.
extern const std::vector<std::string> emulator;

#define SKIP_UNDER_AN_EMULATOR(reason)                                                                       \
    do {                                                                                                     \
        if (!emulator.empty()) {                                                                             \
            GTEST_SKIP() << (reason);                                                                        \
        }                                                                                                    \
    } while (false)

// Where standard output goes: a pipe, /dev/full, nowhere, or a file that
// takes only four bytes more before its size limit, SIGXFSZ ignored or at
// its default.
enum class output_to { pipe, full_device, closed, file_at_its_limit, file_at_its_limit_signalled };

struct run_result {
    std::string out;
    std::string err;
    int status;
};

// Reads the descriptor to its end, and closes it.
std::string read_all(int descriptor);

// In a child just forked: runs the program with exactly this argument
// vector and no environment beyond `environment`, the signals a test sends
// at their default actions.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment);

// Waits, thirty seconds at the most, until the condition holds: on a
// loaded machine, such as CI's with several releases' suites at once, a
// process that the condition waits for can go unscheduled for seconds.
template <typename condition> bool comes_true(condition holds)
{
    for (int wait = 0; wait < 30000; ++wait) {
        if (holds()) {
            return true;
        }
        usleep(1000);
    }
    return holds();
}

// A program started with its standard output and standard error on pipes.
struct started_program {
    pid_t pid;
    int out;
    int err;
    int file = -1;  // the file at its limit, for what the program added to it
};

// Starts the program with exactly this argument vector (entry 0 included,
// so that the name it is started under can be anything) and no
// environment beyond `environment`. `handed_over` become descriptors 9,
// 8 and so on.
started_program start_program(const std::string& program, const std::vector<std::string>& arguments,
                              output_to output, const std::vector<std::string>& environment,
                              const std::vector<int>& handed_over = {});

// What the program printed, and its exit status: minus the signal's number
// where a signal ended it.
run_result finish_program(const started_program& started);

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       output_to output, const std::vector<std::string>& environment);

// Runs the executable, under the emulator where there is one, with exactly
// this argument vector.
run_result run_vector(const std::vector<std::string>& arguments, output_to output = output_to::pipe,
                      const std::vector<std::string>& environment = {});

#ifdef RTSTAMP_BUILTIN
// The line of bash that loads the builtin.
extern const std::string load_builtin;
#endif

// One way the tool ships: how to run it with a list of arguments after
// the program name, which it must then show as "rtstamp".
struct front_end {
    std::string name;
    std::string program;
    std::vector<std::string> words;  // the argument vector before the arguments
};

void PrintTo(const front_end& shipped, std::ostream* stream);

std::vector<front_end> front_ends();

std::string front_end_name(const testing::TestParamInfo<front_end>& info);

// Each case of these tables runs once through every front end.
class EveryFrontEnd : public testing::TestWithParam<front_end> {
  protected:
    static run_result run(const std::vector<std::string>& arguments, output_to output = output_to::pipe,
                          const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> vector = GetParam().words;
        vector.insert(vector.end(), arguments.begin(), arguments.end());
        return run_program(GetParam().program, vector, output, environment);
    }
};

std::string usage(const std::string& name);

extern const std::string count_message;
extern const std::string input_message;
extern const std::string output_message;
extern const std::string clock_message;
extern const std::string builtin_option_message;
extern const std::regex reading_line;
// The arguments that hand d the readings $start and $end, as the documents
// show them: quoted, and split at the blank by parameter expansion.
extern const std::string quoted_difference;

void expect_result(const run_result& result, const std::string& out, const std::string& err, int status);

// A successful run that printed one reading and nothing else.
void expect_reading(const run_result& result);

// The arguments, each in brackets, for a trace that shows empty ones.
std::string joined(const std::vector<std::string>& arguments);

// What a call writes into: a pipe, a FIFO or a socket whose reader is
// alive and reads only when the test drains it, or closes it.
struct full_pipe {
    int reader;
    int writer;
};

// A pipe keeps what it holds in buffers of a page each, and takes a short
// write into its last one where it fits, even with no buffer free: blocks
// this much short of a page leave room for a line in every buffer.
const std::size_t room_for_a_line = 96;

// Writes blocks of `block_size`, a page where 0, until the pipe takes no
// more.
void fill(int writer, std::size_t block_size = 0);

full_pipe fill_pipe(std::size_t room = 0);

// What the call writes into, and how full it is.
enum class stream {
    full_pipe,    // no room, but what `room` leaves in each buffer
    full_fifo,    // the same, of a FIFO that only its owner may open
    empty_pipe,   // all the room it has
    busy_socket,  // a unix socket with so much queued that poll sees no room, and room for a line
    full_socket,  // a unix socket that takes nothing more
};

full_pipe make_fifo();
full_pipe make_stream(stream kind, std::size_t room);

// A build chroot may have no /proc, and then nothing shows that a call has
// blocked.
#define SKIP_WITHOUT_PROC()                                                                                  \
    do {                                                                                                     \
        if (access("/proc/self/syscall", R_OK) != 0) {                                                       \
            GTEST_SKIP() << "/proc/self/syscall cannot be read here, so nothing shows a blocked write";      \
        }                                                                                                    \
    } while (false)

std::string proc_file(pid_t pid, const std::string& name);

// The builtin waits for a pipe in ppoll, printf and the builtin's plain
// write in write.
bool waits_to_write(pid_t pid);

// The processes that `pid` has started and not yet reaped.
std::vector<pid_t> children(pid_t pid);

// Whether the process has ended, reaped or not.
bool is_gone(pid_t pid);
bool has_ended(pid_t pid);

#endif
