// SPDX-License-Identifier: MIT
// That the executable's headers hold the hardening that configure claims;
// what they claim of its memory, seen in a run of it: a header says what
// start-up should do, the mappings what it did; and that configure claims
// only what links.

#include <elf.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// What configure claims of the executable, in RTSTAMP_HARDENING's words;
// where nothing claims any, one empty claim, whose row says so.
std::vector<std::string> claimed_hardening()
{
    std::vector<std::string> claims;
    std::istringstream words{RTSTAMP_CLAIMED_HARDENING};
    for (std::string word; words >> word;) {
        claims.push_back(word);
    }
    if (claims.empty()) {
        claims.emplace_back();
    }
    return claims;
}

std::string claim_name(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param.empty() ? "nothing_claimed" : info.param;
    std::replace_if(
        name.begin(), name.end(),
        [](char each) { return std::isalnum(static_cast<unsigned char>(each)) == 0; }, '_');
    return name;
}

bool has_segment(const elf_file& elf, std::uint32_t type)
{
    return std::any_of(elf.segments.begin(), elf.segments.end(),
                       [&](const elf_segment& segment) { return segment.type == type; });
}

bool has_entry(const elf_file& elf, std::uint64_t tag)
{
    return std::any_of(elf.dynamic.begin(), elf.dynamic.end(),
                       [&](const elf_dynamic_entry& entry) { return entry.tag == tag; });
}

bool has_flag(const elf_file& elf, std::uint64_t tag, std::uint64_t flag)
{
    return std::any_of(elf.dynamic.begin(), elf.dynamic.end(), [&](const elf_dynamic_entry& entry) {
        return entry.tag == tag && (entry.value & flag) != 0;
    });
}

const elf_section* section_named(const elf_file& elf, const std::string& name)
{
    const auto found = std::find_if(elf.sections.begin(), elf.sections.end(),
                                    [&](const elf_section& section) { return section.name == name; });
    return found == elf.sections.end() ? nullptr : &*found;
}

// Nothing at start-up looks for a library: neither a dynamic loader nor a
// library to load.
void expect_self_contained(const elf_file& elf)
{
    EXPECT_FALSE(has_segment(elf, PT_INTERP)) << "it names a dynamic loader (PT_INTERP)";
    EXPECT_FALSE(has_entry(elf, DT_NEEDED)) << "it needs a library (DT_NEEDED)";
}

void is_static_pie(const elf_file& elf)
{
    EXPECT_EQ(elf.type, ET_DYN) << "the ELF type is not ET_DYN: not position independent";
    expect_self_contained(elf);
}

void is_pie(const elf_file& elf)
{
    EXPECT_EQ(elf.type, ET_DYN) << "the ELF type is not ET_DYN: not position independent";
    EXPECT_TRUE(has_segment(elf, PT_INTERP)) << "it names no dynamic loader (PT_INTERP)";
}

void is_static(const elf_file& elf)
{
    EXPECT_EQ(elf.type, ET_EXEC) << "the ELF type is not ET_EXEC";
    expect_self_contained(elf);
}

// Code apart from read-only data: a segment that may run code maps
// nothing but code, so no constant can be run as an instruction. Only
// the sections show what a segment maps: one that holds none, as in a
// file without section headers, shows nothing.
void keeps_code_apart(const elf_file& elf)
{
    bool any_code_segment = false;
    std::size_t segments_without_sections = 0;
    std::vector<std::string> not_code;
    for (const elf_segment& segment : elf.segments) {
        if (segment.type != PT_LOAD || (segment.flags & PF_X) == 0) {
            continue;
        }
        any_code_segment = true;
        bool holds_any = false;
        for (const elf_section& section : elf.sections) {
            holds_any = holds_any || loads(segment, section);
            if (loads(segment, section) && (section.flags & SHF_EXECINSTR) == 0) {
                not_code.push_back(section.name);
            }
        }
        segments_without_sections += holds_any ? 0 : 1;
    }
    EXPECT_TRUE(any_code_segment) << "no PT_LOAD segment may run code";
    EXPECT_EQ(segments_without_sections, 0U) << "PT_LOAD segments that may run code and hold no section";
    EXPECT_TRUE(not_code.empty()) << "sections that are not code, in a segment that may run code: "
                                  << joined(not_code);
}

// The headers and the read-only data in one segment, then the code, then
// the data.
void has_read_only_data_first(const elf_file& elf)
{
    std::vector<elf_segment> loaded;
    std::copy_if(elf.segments.begin(), elf.segments.end(), std::back_inserter(loaded),
                 [](const elf_segment& segment) { return segment.type == PT_LOAD; });
    ASSERT_EQ(loaded.size(), 3U) << "PT_LOAD segments";
    const elf_section* read_only_data = section_named(elf, ".rodata");
    ASSERT_NE(read_only_data, nullptr) << "it has no .rodata";
    EXPECT_TRUE(loads(loaded.front(), *read_only_data)) << ".rodata is not in the first PT_LOAD segment";
}

void has_relro(const elf_file& elf)
{
    EXPECT_TRUE(has_segment(elf, PT_GNU_RELRO)) << "it has no PT_GNU_RELRO";
}

void binds_now(const elf_file& elf)
{
    EXPECT_TRUE(has_flag(elf, DT_FLAGS, DF_BIND_NOW) || has_flag(elf, DT_FLAGS_1, DF_1_NOW))
        << "neither DT_FLAGS holds DF_BIND_NOW nor DT_FLAGS_1 DF_1_NOW";
}

void has_stack_protector(const elf_file& elf)
{
    if (std::none_of(elf.sections.begin(), elf.sections.end(),
                     [](const elf_section& section) { return section.type == SHT_SYMTAB; })) {
        GTEST_SKIP()
            << tested_executable
            << " is stripped: no .symtab keeps the __stack_chk_fail that would show a stack protector";
    }
    EXPECT_NE(std::find(elf.symbols.begin(), elf.symbols.end(), "__stack_chk_fail"), elf.symbols.end())
        << "no __stack_chk_fail among its symbols";
}

struct hardening_check {
    const char* property;
    void (*holds)(const elf_file& elf);
};

const hardening_check hardening_checks[] = {
    {"static-pie", is_static_pie},
    {"pie", is_pie},
    {"static", is_static},
    {"separate-code", keeps_code_apart},
    {"read-only-first", has_read_only_data_first},
    {"relro", has_relro},
    {"bind-now", binds_now},
    {"stack-protector", has_stack_protector},
};

// The row of a claim, on this file.
void expect_claim(const std::string& property, const elf_file& elf)
{
    const auto* check = std::find_if(std::begin(hardening_checks), std::end(hardening_checks),
                                     [&](const hardening_check& each) { return property == each.property; });
    if (check == std::end(hardening_checks)) {
        FAIL() << property << " is claimed, and the tests have no check of it";
    }
    ASSERT_TRUE(elf.readable) << tested_executable
                              << " is no ELF file, or one cut short or laid out otherwise";
    check->holds(elf);
}

class ClaimedHardening : public testing::TestWithParam<std::string> {};

// Each property that configure claims, as the file's own headers show it:
// RTSTAMP_HARDENING of the tree that built the executable, or
// RTSTAMP_TESTED_HARDENING for one from elsewhere. That the RELRO range
// is read-only in a run, Hardening.TheRelroRangeIsReadOnlyInARun shows.
TEST_P(ClaimedHardening, Holds)
{
    const std::string& property = GetParam();
    if (property.empty()) {
        GTEST_SKIP() << "no hardening is claimed of " << tested_executable
                     << ", so none is checked: RTSTAMP_TESTED_HARDENING names what it claims";
    }
    expect_claim(property, executable_elf);
}

INSTANTIATE_TEST_SUITE_P(, ClaimedHardening, testing::ValuesIn(claimed_hardening()), claim_name);

// What the row of a claim does on this file: "holds", "fails" or
// "skipped".
std::string verdict(const std::string& property, const elf_file& elf)
{
    testing::TestPartResultArray results;
    {
        const testing::ScopedFakeTestPartResultReporter reporter{&results};
        expect_claim(property, elf);
    }
    std::string seen = "holds";
    for (int index = 0; index < results.size(); ++index) {
        if (results.GetTestPartResult(index).failed()) {
            return "fails";
        }
        seen = "skipped";
    }
    return seen;
}

// Where a field of an ELF record lies, in the executable's class.
struct elf_field {
    std::size_t offset;
    std::size_t size;
};

#define ELF_FIELD(record, name)                                                                              \
    (executable_image[EI_CLASS] == ELFCLASS64                                                                \
         ? elf_field{offsetof(Elf64_##record, name), sizeof(Elf64_##record::name)}                           \
         : elf_field{offsetof(Elf32_##record, name), sizeof(Elf32_##record::name)})

bool is_code(const elf_section& section)
{
    return (section.flags & SHF_EXECINSTR) != 0;
}

// A copy of the executable's file, its fields read and written in the
// file's byte order at the offset of their record.
struct elf_copy {
    std::string image = executable_image;
    // False where the file has nothing to corrupt so.
    bool applies = true;

    // Where the field's byte of that rank, 0 the least significant, lies.
    std::size_t place(std::size_t record, elf_field field, std::size_t byte) const
    {
        const bool big_endian = image[EI_DATA] == ELFDATA2MSB;
        return record + field.offset + (big_endian ? field.size - 1 - byte : byte);
    }

    std::uint64_t get(elf_field field, std::size_t record = 0) const
    {
        std::uint64_t value = 0;
        for (std::size_t byte = 0; byte < field.size; ++byte) {
            value |= std::uint64_t{static_cast<unsigned char>(image[place(record, field, byte)])} << 8 * byte;
        }
        return value;
    }

    void set(elf_field field, std::uint64_t value, std::size_t record = 0)
    {
        for (std::size_t byte = 0; byte < field.size; ++byte) {
            image[place(record, field, byte)] = static_cast<char>(value >> 8 * byte & 0xff);
        }
    }

    // Larger by an alignment of any record, and so the size of none.
    void widen(elf_field field, std::size_t record = 0)
    {
        set(field, get(field, record) + 8, record);
    }

    // Where section `index`'s header starts: 0, the ELF header's own
    // offset, where there is no such section.
    std::size_t section_header(std::uint64_t index)
    {
        if (index >= executable_elf.sections.size()) {
            applies = false;
            return 0;
        }
        return static_cast<std::size_t>(get(ELF_FIELD(Ehdr, e_shoff)) +
                                        index * get(ELF_FIELD(Ehdr, e_shentsize)));
    }

    template <typename condition> static std::size_t first_section(condition picks)
    {
        const std::vector<elf_section>& sections = executable_elf.sections;
        return static_cast<std::size_t>(std::find_if(sections.begin(), sections.end(), picks) -
                                        sections.begin());
    }

    std::size_t first_of_type(std::uint32_t type)
    {
        return section_header(first_section([&](const elf_section& each) { return each.type == type; }));
    }
};

// A way to corrupt the executable's file. A copy that the reader still
// reads fails the check that the corruption breaks, its sections named
// or not; every other fails every row.
struct corruption {
    const char* name;
    void (*corrupt)(elf_copy& copy);
    const char* fails = nullptr;
    bool named = true;
};

void PrintTo(const corruption& row, std::ostream* stream)
{
    *stream << row.name;
}

std::string corruption_name(const testing::TestParamInfo<corruption>& info)
{
    return info.param.name;
}

const corruption corruptions[] = {
    {"no_byte_order", [](elf_copy& copy) { copy.image[EI_DATA] = ELFDATANONE; }},
    {"an_unknown_byte_order", [](elf_copy& copy) { copy.image[EI_DATA] = ELFDATA2MSB + 1; }},
    {"no_class", [](elf_copy& copy) { copy.image[EI_CLASS] = ELFCLASSNONE; }},
    {"an_unknown_class", [](elf_copy& copy) { copy.image[EI_CLASS] = ELFCLASS64 + 1; }},
    {"section_headers_cut_short",
     [](elf_copy& copy) { copy.image.resize(copy.get(ELF_FIELD(Ehdr, e_shoff)) + 1); }},
    {"section_headers_at_the_start", [](elf_copy& copy) { copy.set(ELF_FIELD(Ehdr, e_shoff), 0); }},
    {"program_headers_of_another_size", [](elf_copy& copy) { copy.widen(ELF_FIELD(Ehdr, e_phentsize)); }},
    {"section_headers_of_another_size", [](elf_copy& copy) { copy.widen(ELF_FIELD(Ehdr, e_shentsize)); }},
    {"symbols_of_another_size",
     [](elf_copy& copy) { copy.widen(ELF_FIELD(Shdr, sh_entsize), copy.first_of_type(SHT_SYMTAB)); }},
    {"dynamic_symbols_of_another_size",
     [](elf_copy& copy) { copy.widen(ELF_FIELD(Shdr, sh_entsize), copy.first_of_type(SHT_DYNSYM)); }},
    {"dynamic_entries_of_another_size",
     [](elf_copy& copy) { copy.widen(ELF_FIELD(Shdr, sh_entsize), copy.first_of_type(SHT_DYNAMIC)); }},
    {"names_past_their_table",
     [](elf_copy& copy) {
         copy.set(ELF_FIELD(Shdr, sh_size), 1, copy.section_header(copy.get(ELF_FIELD(Ehdr, e_shstrndx))));
     }},
    {"a_name_table_past_the_last_section",
     [](elf_copy& copy) { copy.set(ELF_FIELD(Ehdr, e_shstrndx), copy.get(ELF_FIELD(Ehdr, e_shnum))); }},
    {"a_name_table_of_no_strings",
     [](elf_copy& copy) { copy.set(ELF_FIELD(Ehdr, e_shstrndx), elf_copy::first_section(is_code)); }},
    {.name = "no_section_headers",
     .corrupt =
         [](elf_copy& copy) {
             for (const elf_field field :
                  {ELF_FIELD(Ehdr, e_shoff), ELF_FIELD(Ehdr, e_shnum), ELF_FIELD(Ehdr, e_shstrndx)}) {
                 copy.set(field, 0);
             }
         },
     .fails = "separate-code"},
    {.name = "code_marked_as_data",
     .corrupt =
         [](elf_copy& copy) {
             const std::size_t header = copy.section_header(elf_copy::first_section(is_code));
             copy.set(ELF_FIELD(Shdr, sh_flags),
                      copy.get(ELF_FIELD(Shdr, sh_flags), header) & ~std::uint64_t{SHF_EXECINSTR}, header);
         },
     .fails = "separate-code"},
    {.name = "no_name_table",
     .corrupt = [](elf_copy& copy) { copy.set(ELF_FIELD(Ehdr, e_shstrndx), SHN_UNDEF); },
     .fails = "read-only-first",
     .named = false},
};

class ACorruptCopy : public testing::TestWithParam<corruption> {};

TEST_P(ACorruptCopy, FailsTheRowsItBreaks)
{
    ASSERT_TRUE(executable_elf.readable)
        << tested_executable << " cannot be read, nor a copy of it corrupted";
    elf_copy copy;
    GetParam().corrupt(copy);
    if (!copy.applies) {
        GTEST_SKIP() << tested_executable << " has no section that " << GetParam().name << " corrupts";
    }
    const elf_file elf = read_elf(copy.image);
    if (GetParam().fails == nullptr) {
        EXPECT_FALSE(elf.readable);
        for (const hardening_check& check : hardening_checks) {
            EXPECT_EQ(verdict(check.property, elf), "fails") << check.property;
        }
        return;
    }
    ASSERT_TRUE(elf.readable);
    EXPECT_EQ(verdict(GetParam().fails, elf), "fails") << GetParam().fails;
    if (!GetParam().named) {
        EXPECT_TRUE(std::all_of(elf.sections.begin(), elf.sections.end(), [](const elf_section& section) {
            return section.name.empty();
        })) << "names read from no table of them";
    }
}

INSTANTIATE_TEST_SUITE_P(, ACorruptCopy, testing::ValuesIn(corruptions), corruption_name);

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
    const std::vector<elf_segment>& segments = executable_elf.segments;
    const auto relro = std::find_if(segments.begin(), segments.end(),
                                    [&](const elf_segment& segment) { return segment.type == PT_GNU_RELRO; });
    if (relro == segments.end()) {
        // ClaimedHardening.Holds/relro fails where RELRO is claimed.
        GTEST_SKIP() << tested_executable << " has no PT_GNU_RELRO, so no range to watch";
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
