// SPDX-License-Identifier: MIT
#include "harness.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// The records of an ELF class, as <elf.h> lays them out.
template <typename header_record, typename program_header_record, typename section_header_record,
          typename symbol_record, typename dynamic_record>
struct elf_class {
    using header = header_record;
    using program_header = program_header_record;
    using section_header = section_header_record;
    using symbol = symbol_record;
    using dynamic_entry = dynamic_record;
};
using elf32 = elf_class<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>;
using elf64 = elf_class<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>;

// Where a string table lies in the file.
struct string_table {
    std::uint64_t offset;
    std::uint64_t size;
};

// Reads an ELF image's records, noting any that runs past its end or that
// the file lays out otherwise than <elf.h> does: such a file is told apart
// from one that lacks what was looked for.
struct elf_reader {
    // Held by reference, so the string has to outlive the reader.
    const std::string& image;
    // True when the file's byte order differs from this machine's. Records come out of at() as the
    // file stores them, so a multi-byte member has to go through field() before it is used.
    bool swapped;
    // Once cleared this stays cleared: the read loops stop on it, has_table() then answers false,
    // and read_elf_as() hands it on as `readable`.
    bool whole = true;

    template <typename record> record at(std::uint64_t offset, std::uint64_t index = 0)
    {
        record read{};
        const std::uint64_t start = offset + index * sizeof read;
        // The first test catches a sum that wrapped round to below the offset. The last subtracts
        // rather than adds, so it cannot wrap: in an image of 100 bytes a 64-byte record at offset
        // 40 is refused, as 60 bytes remain.
        if (start < offset || start > image.size() || image.size() - start < sizeof read) {
            whole = false;
            return read;
        }
        // Copied out because a record may lie at any offset, aligned for its type or not.
        std::memcpy(&read, image.data() + static_cast<std::size_t>(start), sizeof read);
        return read;
    }

    // Whether the file has a table of `count` records at `offset`, whose
    // entries it says are `entry_size` long. One at offset 0 would be the
    // ELF header, and a count of 0 beside an offset means a count kept
    // elsewhere.
    template <typename record>
    bool has_table(std::uint64_t offset, std::uint64_t count, std::uint64_t entry_size)
    {
        // A file without such a table is well formed, so the answer is no and `whole` is left
        // alone.
        if (offset == 0 && count == 0) {
            return false;
        }
        if (offset == 0 || count == 0 || entry_size != sizeof(record)) {
            whole = false;
        }
        // Also false when an earlier read has failed, so that no table is begun after that.
        return whole;
    }

    // A field of a record, in this machine's byte order.
    template <typename value> value field(value raw) const
    {
        // Works on the bytes so that one body serves integers of every width, signed or not:
        // swapped, the 16-bit 0x0102 becomes 0x0201.
        auto bytes = std::bit_cast<std::array<unsigned char, sizeof raw>>(raw);
        if (swapped) {
            std::reverse(bytes.begin(), bytes.end());
        }
        return std::bit_cast<value>(bytes);
    }

    // The string at `index` of the table, which ends within the table.
    std::string string_at(const string_table& table, std::uint64_t index)
    {
        // The offset is tested first so that the subtraction after it cannot wrap. A table of size
        // 0 refuses every index, 0 included.
        if (table.offset > image.size() || table.size > image.size() - table.offset || index >= table.size) {
            whole = false;
            return "";
        }
        const auto start = image.begin() + static_cast<std::ptrdiff_t>(table.offset + index);
        const auto end = image.begin() + static_cast<std::ptrdiff_t>(table.offset + table.size);
        const auto terminator = std::find(start, end, '\0');
        // A string cut off by the end of its table counts as damage, even if a zero byte follows
        // further on in the file.
        if (terminator == end) {
            whole = false;
            return "";
        }
        return {start, terminator};
    }
};

// An empty result means either no program headers or a bad table, and reader.whole tells which. A
// record that cannot be read is still appended, as zeros, before the loop stops, so the list is to
// be trusted only while `whole` holds.
template <typename elf>
std::vector<elf_segment> read_segments(elf_reader& reader, const typename elf::header& header)
{
    const std::uint64_t offset = reader.field(header.e_phoff);
    const std::uint64_t count = reader.field(header.e_phnum);
    std::vector<elf_segment> segments;
    if (!reader.has_table<typename elf::program_header>(offset, count, reader.field(header.e_phentsize))) {
        return segments;
    }
    for (std::uint64_t index = 0; index < count && reader.whole; ++index) {
        const auto entry = reader.at<typename elf::program_header>(offset, index);
        segments.push_back({reader.field(entry.p_type), reader.field(entry.p_flags),
                            reader.field(entry.p_offset), reader.field(entry.p_vaddr),
                            reader.field(entry.p_filesz), reader.field(entry.p_memsz)});
    }
    return segments;
}

// The headers are returned raw, still in the file's byte order, so that later steps pass the
// members they need through field().
template <typename elf>
std::vector<typename elf::section_header> read_section_headers(elf_reader& reader,
                                                               const typename elf::header& header)
{
    const std::uint64_t offset = reader.field(header.e_shoff);
    const std::uint64_t count = reader.field(header.e_shnum);
    std::vector<typename elf::section_header> entries;
    if (!reader.has_table<typename elf::section_header>(offset, count, reader.field(header.e_shentsize))) {
        return entries;
    }
    // Entry 0 is kept, so that section numbers found in the file, such as sh_link and e_shstrndx,
    // index this vector directly.
    for (std::uint64_t index = 0; index < count && reader.whole; ++index) {
        entries.push_back(reader.at<typename elf::section_header>(offset, index));
    }
    return entries;
}

// The tables that are read record by record hold records of <elf.h>'s
// size, as their section headers say.
template <typename elf>
void check_entry_sizes(elf_reader& reader, const std::vector<typename elf::section_header>& entries)
{
    // read_dynamic() and read_symbols() step by the size of the <elf.h> record without looking at
    // sh_entsize; a table with another stride would give them garbage, so it is refused here,
    // before they run.
    for (const auto& entry : entries) {
        const auto type = reader.field(entry.sh_type);
        const std::uint64_t size = reader.field(entry.sh_entsize);
        if ((type == SHT_DYNAMIC && size != sizeof(typename elf::dynamic_entry)) ||
            ((type == SHT_SYMTAB || type == SHT_DYNSYM) && size != sizeof(typename elf::symbol))) {
            reader.whole = false;
        }
    }
}

// The string table of section `index`.
template <typename elf>
string_table strings_of(elf_reader& reader, const std::vector<typename elf::section_header>& entries,
                        std::uint64_t index)
{
    // The range is tested before the entry is touched. A link to a section of another type is
    // damage too, since its bytes need not be strings.
    if (index >= entries.size() || reader.field(entries[index].sh_type) != SHT_STRTAB) {
        reader.whole = false;
        return {0, 0};
    }
    return {reader.field(entries[index].sh_offset), reader.field(entries[index].sh_size)};
}

// The sections, with no names where the header names no table of them.
template <typename elf>
std::vector<elf_section> named_sections(elf_reader& reader,
                                        const std::vector<typename elf::section_header>& entries,
                                        std::uint64_t names_index)
{
    // Without this test, section number 0 would go to strings_of() and a file that merely has no
    // section names would be marked as damaged.
    const bool named = names_index != SHN_UNDEF;
    const string_table names = named ? strings_of<elf>(reader, entries, names_index) : string_table{0, 0};
    std::vector<elf_section> sections;
    for (const auto& entry : entries) {
        sections.push_back({named ? reader.string_at(names, reader.field(entry.sh_name)) : "",
                            reader.field(entry.sh_type), reader.field(entry.sh_flags),
                            reader.field(entry.sh_addr), reader.field(entry.sh_offset),
                            reader.field(entry.sh_size)});
    }
    return sections;
}

// Goes by the segment and not by a section, so the entries are found even in a file without
// section headers. A file with no such segment gives an empty list and stays whole.
template <typename elf>
std::vector<elf_dynamic_entry> read_dynamic(elf_reader& reader, const std::vector<elf_segment>& segments)
{
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const elf_segment& segment) { return segment.type == PT_DYNAMIC; });
    std::vector<elf_dynamic_entry> entries;
    if (dynamic == segments.end()) {
        return entries;
    }
    const std::uint64_t count = dynamic->file_size / sizeof(typename elf::dynamic_entry);
    for (std::uint64_t index = 0; index < count && reader.whole; ++index) {
        const auto entry = reader.at<typename elf::dynamic_entry>(dynamic->offset, index);
        // The tag is signed in the file, so a negative 32-bit one is sign-extended here.
        const auto tag = static_cast<std::uint64_t>(reader.field(entry.d_tag));
        // The terminator ends the list and is not stored; what pads the segment after it is
        // ignored.
        if (tag == DT_NULL) {
            break;
        }
        entries.push_back({tag, reader.field(entry.d_un.d_val)});
    }
    return entries;
}

// Names come from both symbol tables, so a symbol listed in both appears twice, and undefined
// symbols are included along with defined ones. The unnamed first symbol of a table gives an empty
// string.
template <typename elf>
std::vector<std::string> read_symbols(elf_reader& reader,
                                      const std::vector<typename elf::section_header>& entries)
{
    std::vector<std::string> names;
    for (const auto& table : entries) {
        const auto type = reader.field(table.sh_type);
        if (type != SHT_SYMTAB && type != SHT_DYNSYM) {
            continue;
        }
        const string_table strings = strings_of<elf>(reader, entries, reader.field(table.sh_link));
        const std::uint64_t count = reader.field(table.sh_size) / sizeof(typename elf::symbol);
        for (std::uint64_t index = 0; index < count && reader.whole; ++index) {
            const auto symbol = reader.at<typename elf::symbol>(reader.field(table.sh_offset), index);
            const std::string name = reader.string_at(strings, reader.field(symbol.st_name));
            // Drops a version suffix: "write@VER" and "write@@VER" both become "write". With no
            // '@', find() returns npos and substr() keeps the whole name.
            names.push_back(name.substr(0, name.find('@')));
        }
    }
    return names;
}

// The segments have to be read before the dynamic entries, which are located through them, and the
// section headers before the names and symbols.
template <typename elf> elf_file read_elf_as(elf_reader& reader)
{
    const auto header = reader.at<typename elf::header>(0);
    elf_file file;
    file.type = reader.field(header.e_type);
    file.segments = read_segments<elf>(reader, header);
    const std::vector<typename elf::section_header> entries = read_section_headers<elf>(reader, header);
    check_entry_sizes<elf>(reader, entries);
    file.sections = named_sections<elf>(reader, entries, reader.field(header.e_shstrndx));
    file.dynamic = read_dynamic<elf>(reader, file.segments);
    file.symbols = read_symbols<elf>(reader, entries);
    // Taken last, so that it covers the reads of all the steps above.
    file.readable = reader.whole;
    return file;
}

// Whether the file names a dynamic loader.
bool has_dynamic_loader(const elf_file& elf)
{
    return std::any_of(elf.segments.begin(), elf.segments.end(),
                       [](const elf_segment& segment) { return segment.type == PT_INTERP; });
}

// The emulator's words come blank apart, as CMake hands them over.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    const std::string list = RTSTAMP_EMULATOR;
    // Each turn takes the text up to the next blank or the end: "a b" gives "a" from 0 to 1, then
    // starts at 2 for "b". An empty list gives no words, which elsewhere means that the executable
    // is run directly.
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = std::min(list.find(' ', start), list.size());
        words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

elf_file read_elf(const std::string& image)
{
    // The size test also makes the reads of the class and byte-order bytes below stay within the
    // image.
    if (image.size() < EI_NIDENT || image.compare(0, SELFMAG, ELFMAG) != 0) {
        return {};
    }
    const char byte_order = image[EI_DATA];
    if (byte_order != ELFDATA2LSB && byte_order != ELFDATA2MSB) {
        return {};
    }
    // Swapping is needed when exactly one of the file and this machine is big-endian; two
    // little-endian ones compare false with false and give no swap.
    elf_reader reader{image, (byte_order == ELFDATA2MSB) != (std::endian::native == std::endian::big)};
    if (image[EI_CLASS] == ELFCLASS64) {
        return read_elf_as<elf64>(reader);
    }
    return image[EI_CLASS] == ELFCLASS32 ? read_elf_as<elf32>(reader) : elf_file{};
}

// Both views have to agree: the section's addresses must lie in the segment's memory and its bytes
// in the part loaded from the file. A section without file contents is judged by its addresses
// alone.
bool loads(const elf_segment& segment, const elf_section& section)
{
    // Starting within the range and ending by its end: an empty section
    // at the end belongs to what follows.
    const auto within = [](std::uint64_t start, std::uint64_t size, std::uint64_t from,
                           std::uint64_t length) {
        // Written with subtractions so that no sum can wrap. For a range from 0x1000 of length
        // 0x200, a start of 0x1100 and size 0x100 fits exactly, while a start of 0x1200 is outside
        // even with size 0.
        return start >= from && start - from < length && size <= length - (start - from);
    };
    // .tbss takes room in the thread-local segment alone.
    const bool thread_local_bss = (section.flags & SHF_TLS) != 0 && section.type == SHT_NOBITS;
    return segment.type == PT_LOAD && (section.flags & SHF_ALLOC) != 0 && !thread_local_bss &&
           within(section.address, section.size, segment.address, segment.memory_size) &&
           (section.type == SHT_NOBITS ||
            within(section.offset, section.size, segment.offset, segment.file_size));
}

// Defined in this order because some need those above them.
const std::string tested_executable = RTSTAMP_EXECUTABLE;
// Read during static initialization, before any test runs. If the file cannot be opened,
// read_all() gives an empty string and read_elf() a default elf_file.
const std::string executable_image = read_all(open(tested_executable.c_str(), O_RDONLY));
const elf_file executable_elf = read_elf(executable_image);
const bool executable_is_dynamic = has_dynamic_loader(executable_elf);
const std::vector<std::string> emulator = emulator_words();

namespace {

// The command that starts the executable under test with exactly this
// argument vector.
std::vector<std::string> executable_command(const std::vector<std::string>& arguments)
{
    // Without an emulator the vector goes to execve as it is, so even an empty one reaches the
    // program unchanged.
    if (emulator.empty()) {
        return arguments;
    }
    std::vector<std::string> command = emulator;
    // The emulator takes the program's argv[0] through -0, apart from the path it loads. With the
    // emulator "emu", {"rtstamp", "n"} becomes {"emu", "-0", "rtstamp", path, "n"}.
    command.insert(command.end(), {"-0", arguments.empty() ? "" : arguments[0], tested_executable});
    command.insert(command.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    return command;
}

// The file starts with 1024 - 4 = 1020 bytes, so a program can add 4 more before the limit stops
// it. finish_program() relies on the same two numbers to find where the program's output begins.
constexpr off_t file_limit = 1024;
constexpr off_t room_in_file = 4;

// An unlinked file, open for appending, that holds all but the room.
int file_short_of_its_limit()
{
    char name[] = "/tmp/rtstamp_test.XXXXXX";
    const int file = mkostemp(name, O_APPEND | O_CLOEXEC);
    // The name goes at once, while the file itself lasts until the last descriptor to it is
    // closed, so nothing is left in /tmp.
    unlink(name);
    const std::string filler(static_cast<std::size_t>(file_limit - room_in_file), '.');
    if (file == -1 || write(file, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        ADD_FAILURE() << "a file short of its limit: " << std::strerror(errno);
    }
    return file;
}

// To be called in the child alone, since it changes the limit and the signal handling of the
// calling process. Both pass through execve to the program.
void limit_file_size(bool signalled)
{
    const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // With the default action, a write that starts at the limit kills the program; with the signal
    // ignored, that write fails with EFBIG.
    std::signal(SIGXFSZ, signalled ? SIG_DFL : SIG_IGN);
}

}  // namespace

// Takes over the descriptor and closes it. On a pipe it waits until every write end is closed. A
// read error ends the text like the end of the file does, so a descriptor of -1 gives an empty
// string.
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

// Does not return, so it belongs in a forked child. The arrays hold pointers into the caller's
// strings, which stay alive until execve replaces the process.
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
    // Status 127 is what a shell reports for a command it cannot find. _exit keeps the child from
    // flushing stdio buffers and running exit handlers copied from the test process.
    _exit(127);
}

// The result holds the read ends of both pipes and a child that still has to be waited for;
// finish_program() does all of that.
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
    // Made before the fork, so that a failure is reported in the test process, and so that parent
    // and child share the open file for reading it back afterwards.
    const int file = limited ? file_short_of_its_limit() : -1;
    pid_t child = fork();
    if (child == 0) {
        switch (output) {
        case output_to::pipe:
            dup2(out_pipe[1], STDOUT_FILENO);
            break;
        case output_to::full_device:
            // Every write to this device fails as if the disk were full.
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
        // The copy that dup2 makes does not inherit close-on-exec, so stderr stays open in the
        // program while the original pipe ends go away.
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
    // While the parent held a write end, read_all() would not see the end of the output, even
    // after the program had exited.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {child, out_pipe[0], err_pipe[0], file};
}

// Call it once per started program: it closes the descriptors and reaps the child.
run_result finish_program(const started_program& started)
{
    run_result result;
    result.out = read_all(started.out);
    result.err = read_all(started.err);
    int wait_status = 0;
    // Waited for after the reading, because a program blocked on a full pipe would not exit until
    // somebody emptied it.
    waitpid(started.pid, &wait_status, 0);
    if (started.file != -1) {
        // Skips the 1020 bytes of filler, so that `out` holds just what the program managed to
        // add. The pipe gave nothing in this case, as stdout was the file.
        lseek(started.file, file_limit - room_in_file, SEEK_SET);
        result.out = read_all(started.file);
    }
    // A signal shows as a negative number, apart from all exit statuses: exit 3 gives 3, death by
    // SIGTERM gives -15.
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
    // Under an emulator the program to start is the emulator itself, and the tested executable
    // travels inside the argument vector.
    return run_program(emulator.empty() ? tested_executable : emulator[0], executable_command(arguments),
                       output, environment);
}

#ifdef RTSTAMP_BUILTIN
// Status 126 marks a builtin that could not be loaded. The newline at the end lets callers append
// their own commands directly.
const std::string load_builtin = "enable -f '" RTSTAMP_BUILTIN "' rtstamp || exit 126\n";
#endif

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// in messages.
void PrintTo(const front_end& shipped, std::ostream* stream)
{
    *stream << shipped.name;
}

// The commands lack the arguments of the particular test, which are to be appended at the end.
std::vector<front_end> front_ends()
{
    std::vector<front_end> all{
        {"executable", emulator.empty() ? tested_executable : emulator[0], executable_command({"rtstamp"})}};
#ifdef RTSTAMP_BUILTIN
    // The word after the script becomes $0, so that whatever is appended after it arrives as "$@"
    // with its word boundaries kept.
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
// Matches "0 5" and "-12 999999999" with their newline, but not "007 5" or "-0 1": no leading
// zeros, no negative zero, and at most nine digits of nanoseconds.
const std::regex reading_line{"(0|-?[1-9][0-9]*) (0|[1-9][0-9]{0,8})\n"};
// Shell text that splits two readings held in $start and $end: for "12 345", ${start% *} gives 12
// and ${start#* } gives 345. The quotes keep each part one argument, even an empty one.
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
    // The output is compared with itself and so passes; what this adds is the check for an empty
    // stderr and status 0.
    expect_result(result, result.out, "", 0);
}

// The brackets make empty arguments visible: {"d", ""} gives "[d] [] ".
std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}

// Writes blocks until the descriptor takes no more; a block size of 0 stands for one page.
void fill(int writer, std::size_t block_size)
{
    int flags = fcntl(writer, F_GETFL);
    // Without this the last write would block for good, as nobody is reading.
    fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    const std::string block(block_size > 0 ? block_size : static_cast<std::size_t>(sysconf(_SC_PAGESIZE)),
                            '.');
    while (write(writer, block.data(), block.size()) > 0) {
    }
    // The flag belongs to the open file, which a program given this descriptor shares; left set,
    // its writes would fail instead of waiting.
    fcntl(writer, F_SETFL, flags);
}

full_pipe fill_pipe(std::size_t room)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1};
    }
    // Linux keeps pipe data in pages and puts a block in a new page if it does not fit in the last
    // one. With pages of 4096 and a room of 10, blocks of 4086 leave 10 bytes free in the last
    // page, so a write of 10 still fits and one of 11 waits. This needs the room to be smaller
    // than a block.
    fill(ends[1], static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - room);
    return {ends[0], ends[1]};
}

full_pipe make_fifo()
{
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string fifo = std::string{mkdtemp(folder_template)} + "/fifo";
    mkfifo(fifo.c_str(), 0600);
    // The reader comes first and non-blocking: a blocking open for reading would wait for a
    // writer, and the open for writing would wait for a reader. Braces guarantee this
    // left-to-right order.
    const full_pipe ends{open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                         open(fifo.c_str(), O_WRONLY | O_CLOEXEC)};
    // Both ends are open by now, so the FIFO works on without its name, and the folder has to be
    // empty before rmdir can remove it.
    unlink(fifo.c_str());
    rmdir(folder_template);
    EXPECT_NE(ends.writer, -1) << "FIFO: " << std::strerror(errno);
    return ends;
}

// The second end of the pair is the one filled and written to, for sockets as for pipes.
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
        // Stops as soon as poll no longer reports room, which on Linux happens before the socket
        // refuses data; full_socket below goes on until a send is refused.
        while (poll(&room_seen, 1, 0) == 1) {
            EXPECT_EQ(send(ends[1], block.data(), block.size(), MSG_DONTWAIT), 1024);
        }
    }
    if (kind == stream::full_socket) {
        // Sent byte by byte, so that at the end not even a single byte fits.
        while (send(ends[1], block.data(), 1, MSG_DONTWAIT) == 1) {
        }
    }
    return {ends[0], ends[1]};
}

// Gives an empty string if the process no longer exists, which the callers below rely on.
std::string proc_file(pid_t pid, const std::string& name)
{
    return read_all(open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
}

bool waits_to_write(pid_t pid)
{
    const std::string call = proc_file(pid, "syscall");
    // The file starts with the number of the system call the process is blocked in. The blank
    // after it keeps a 1 from matching 16, and rfind from position 0 tests the start of the text
    // alone.
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0 ||
           call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0;
}

// Lists direct children of the main thread, not their descendants; a process that is gone gives an
// empty list.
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
    // The name stands in parentheses and may contain some itself, so the last one is taken: in "42
    // (a) b) Z 1" the state follows the second ')'.
    const std::size_t name_end = stat.rfind(')');
    // No parenthesis means that the file could not be read, the process having been reaped; state
    // Z is one that has ended but not been waited for.
    return name_end == std::string::npos || stat.compare(name_end, 4, ") Z ") == 0;
}

// For children of the test process; for others waitid fails and the answer is false. WNOWAIT
// leaves the child to be reaped, so finish_program() can still collect its status.
bool has_ended(pid_t pid)
{
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; si_pid
    // then stays 0 and differs from the pid.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}
