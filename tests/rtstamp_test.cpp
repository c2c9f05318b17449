// SPDX-License-Identifier: MIT
// Black-box tests: every case runs the built binary and compares its
// standard output, standard error and exit status exactly.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exact_model.h"

namespace {

// The path is fixed at compile time. It stands above binary_image and binary_is_dynamic because
// they are derived from it, and the constants of one source file are initialised from top to
// bottom.
const std::string binary = RTSTAMP_BINARY;

// Where the program's standard output goes. With `pipe` the test reads it; `full_device` is
// /dev/full, where each write fails for lack of space; `closed` leaves descriptor 1 shut. In the
// last two cases nobody writes to the output pipe, so the captured output is empty.
enum class output_to { pipe, full_device, closed };

struct run_result {
    std::string out;
    std::string err;
    int status;
};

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

// A test run in the background of a shell starts with SIGINT ignored, and a
// shell cannot trap what it was started with ignored.
void take_default_signals()
{
    // An ignored signal stays ignored across execve, which resets handlers only. The call
    // therefore belongs in the child, between fork and execve, where it leaves the test process's
    // own settings alone.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, SIG_DFL);
    }
}

// A program started with its standard output and standard error on pipes.
struct started_program {
    pid_t pid;
    int out;
    int err;
};

// Starts the program with exactly this argument vector (entry 0 included,
// so that the name it is started under can be anything) and no
// environment beyond `environment`. `extra` is handed over as descriptor
// 9, where it is not -1.
started_program start_program(const std::string& program, const std::vector<std::string>& arguments,
                              output_to output, const std::vector<std::string>& environment, int extra = -1)
{
    // Both vectors are built before the fork and point into the caller's strings, which the child
    // sees through its copy of the memory. const_cast only meets execve's signature.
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

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1, -1};
    }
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
        }
        // The write ends are first copied to descriptors 1 and 2 and the originals closed
        // afterwards, so the started program holds no spare pipe end that could keep a pipe open.
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (extra != -1) {
            // Comes after the pipe ends are closed: were one of them numbered 9, closing it later
            // would shut the descriptor handed over here.
            dup2(extra, 9);
        }
        take_default_signals();
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Without this the parent would itself count as a writer, and read_all in finish_program would
    // wait for ever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {child, out_pipe[0], err_pipe[0]};
}

// What the program printed, and its exit status: minus the signal's number
// where a signal ended it.
run_result finish_program(const started_program& started)
{
    run_result result;
    // Reading comes before waiting, because a program that has filled a pipe cannot end until
    // somebody empties it. read_all returns once the last holder of the write end is gone, which
    // includes any process the program left behind with it.
    result.out = read_all(started.out);
    result.err = read_all(started.err);
    int wait_status = 0;
    waitpid(started.pid, &wait_status, 0);
    // An exit with 255 gives 255, and an end by SIGTERM, signal 15, gives -15. Exit statuses are
    // never negative, so the two cannot be mixed up.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    return result;
}

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       output_to output, const std::vector<std::string>& environment)
{
    return finish_program(start_program(program, arguments, output, environment));
}

// Read once, before main, and searched by has_dynamic_loader and by the stack test. If the file
// cannot be opened, read_all gets -1 and returns an empty string.
const std::string binary_image = read_all(open(binary.c_str(), O_RDONLY));

// An unsigned field of an ELF header, in the binary's own byte order.
std::uint64_t elf_field(std::size_t at, std::size_t size)
{
    const bool big_endian = binary_image[5] == 2;
    std::uint64_t value = 0;
    for (std::size_t place = 0; place < size; ++place) {
        // Each round shifts the value up by one byte and adds the next lower one. For a
        // little-endian field of size 4 the index runs at+3, at+2, at+1, at. The cast stops a byte
        // such as 0xff from turning negative and filling the upper bits with ones.
        value = value << 8 |
                static_cast<unsigned char>(binary_image[at + (big_endian ? place : size - 1 - place)]);
    }
    return value;
}

// Whether the binary names a dynamic loader (a PT_INTERP entry), which
// alone can preload a library into it.
bool has_dynamic_loader()
{
    // A 64-bit ELF header is 64 bytes long and a 32-bit one shorter, so past this check the fields
    // at fixed positions can be read. An empty image, from a file that could not be read, counts
    // as not dynamic.
    if (binary_image.size() < 64 || binary_image.compare(0, 4, "\177ELF") != 0) {
        return false;
    }
    const bool wide = binary_image[4] == 2;
    // Byte 4 tells the class, and with it the position and width of the fields: the program header
    // table's offset is 8 bytes at 32 in a 64-bit file and 4 bytes at 28 in a 32-bit one.
    const std::uint64_t table = elf_field(wide ? 32 : 28, wide ? 8 : 4);
    const std::uint64_t entry_size = elf_field(wide ? 54 : 42, 2);
    const std::uint64_t entries = elf_field(wide ? 56 : 44, 2);
    for (std::uint64_t index = 0; index < entries; ++index) {
        // An entry's type is its first 4 bytes in both classes, so this needs no case for the
        // width; 3 is PT_INTERP.
        if (elf_field(table + index * entry_size, 4) == 3) {
            return true;
        }
    }
    return false;
}

// The clock tests replace clock_gettime through LD_PRELOAD and skip the executable where this is
// false. The builtin is not skipped, since the program started for it is bash.
const bool binary_is_dynamic = has_dynamic_loader();

// The command line of the emulator that runs the binary under test when
// it is built for another machine, words apart by blanks; empty for a
// native one.
std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    const std::string list = RTSTAMP_EMULATOR;
    for (std::size_t start = 0; start < list.size();) {
        // find gives npos once no blank is left, and min turns that into the end of the list. "a
        // -x b" gives the words a, -x and b.
        std::size_t end = std::min(list.find(' ', start), list.size());
        words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

const std::vector<std::string> emulator = emulator_words();

// The command that starts the binary under test with exactly this
// argument vector.
std::vector<std::string> binary_command(const std::vector<std::string>& arguments)
{
    if (emulator.empty()) {
        return arguments;
    }
    std::vector<std::string> command = emulator;
    // An emulator is itself the program started, so the name under test cannot simply be entry 0
    // of its vector; it goes after -0, ahead of the binary's path. An empty vector is passed on as
    // an empty name, and entry 0 is left out of the arguments that follow.
    command.insert(command.end(), {"-0", arguments.empty() ? "" : arguments[0], binary});
    command.insert(command.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    return command;
}

run_result run_vector(const std::vector<std::string>& arguments, output_to output = output_to::pipe,
                      const std::vector<std::string>& environment = {})
{
    return run_program(emulator.empty() ? binary : emulator[0], binary_command(arguments), output,
                       environment);
}

// One way the tool ships: how to run it with a list of arguments after
// the program name, which it must then show as "rtstamp".
struct front_end {
    // front_end_name makes this the ending of each test's name, so it has to be unique and made of
    // letters, digits and underscores. The clock tests also compare it with "executable" to decide
    // on a skip.
    std::string name;
    // The file given to execve: the tool itself, the emulator or bash.
    std::string program;
    std::vector<std::string> words;  // the argument vector before the arguments
};

// GoogleTest finds this by the argument's type and prints a failing case's parameter with it,
// instead of a dump of the struct's bytes.
void PrintTo(const front_end& shipped, std::ostream* stream)
{
    *stream << shipped.name;
}

#ifdef RTSTAMP_BUILTIN
// The line of bash that loads the builtin.
const std::string load_builtin = "enable -f '" RTSTAMP_BUILTIN "' rtstamp || exit 126\n";
#endif

std::vector<front_end> front_ends()
{
    // Under an emulator the words are its own, then -0, rtstamp and the binary's path, so
    // arguments appended by run() still land behind the program.
    std::vector<front_end> all{
        {"executable", emulator.empty() ? binary : emulator[0], binary_command({"rtstamp"})}};
#ifdef RTSTAMP_BUILTIN
    // bash takes the word after the -c script as $0, hence the extra "bash"; the arguments
    // appended later become "$@". If the builtin does not load, bash ends with 126, which none of
    // the cases expects.
    all.push_back({"builtin", "/bin/bash", {"bash", "-c", load_builtin + "rtstamp \"$@\"", "bash"}});
#endif
    return all;
}

// Each case of these tables runs once through every front end.
class EveryFrontEnd : public testing::TestWithParam<front_end> {
  protected:
    static run_result run(const std::vector<std::string>& arguments, output_to output = output_to::pipe,
                          const std::vector<std::string>& environment = {})
    {
        // A copy, because the parameter is shared by all calls of a test and the arguments must
        // not pile up in it.
        std::vector<std::string> vector = GetParam().words;
        vector.insert(vector.end(), arguments.begin(), arguments.end());
        return run_program(GetParam().program, vector, output, environment);
    }
};

std::string front_end_name(const testing::TestParamInfo<front_end>& info)
{
    return info.param.name;
}

using Dispatch = EveryFrontEnd;
using Reading = EveryFrontEnd;
using Difference = EveryFrontEnd;
using Output = EveryFrontEnd;
// The four suite names are aliases of one class, but GoogleTest registers tests by suite name, so
// each needs its own instantiation. The first argument, the prefix, is left empty.
INSTANTIATE_TEST_SUITE_P(, Dispatch, testing::ValuesIn(front_ends()), front_end_name);
INSTANTIATE_TEST_SUITE_P(, Reading, testing::ValuesIn(front_ends()), front_end_name);
INSTANTIATE_TEST_SUITE_P(, Difference, testing::ValuesIn(front_ends()), front_end_name);
INSTANTIATE_TEST_SUITE_P(, Output, testing::ValuesIn(front_ends()), front_end_name);

std::string usage(const std::string& name)
{
    // Compared byte for byte with standard error and searched for verbatim in the manual, so each
    // blank here counts.
    std::string text = "usage: " + name + " n\n";
    text += "               Prints real time clock (secs, nsecs)\n";
    text += "       " + name + " d [sec1] [nsec1] [sec2] [nsec2]\n";
    text += "               Prints difference (t2-t1) of two times\n";
    return text;
}

const std::string count_message = "Invalid number of inputs for time stamp difference.\n";
const std::string input_message = "Invalid time stamp input.\n";
const std::string output_message = "Output could not be written.\n";
const std::string builtin_option_message =
    "Option -v works only in the bash builtin: enable -f rtstamp rtstamp\n";
// Seconds may be negative but carry no leading zero, and "-0" is refused. Nanoseconds are 0 to
// 999999999, not padded: "5 7\n" matches, "5 07\n" and "5 1000000000\n" do not. The newline
// belongs to the pattern because regex_match needs the whole output to fit.
const std::regex reading_line{"(0|-?[1-9][0-9]*) (0|[1-9][0-9]{0,8})\n"};

void expect_result(const run_result& result, const std::string& out, const std::string& err, int status)
{
    // EXPECT rather than ASSERT, so that one failing call shows all three differences.
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}

// Goes through run_vector, as the front ends fix the name to rtstamp. Without a command word the
// tool prints its usage on standard error, nothing on standard output, and ends with 255.
TEST(ProgramName, IsShownAsItWasPassed)
{
    for (const std::string name : {"rtstamp", "./rtstamp", "../bin/rt", "/usr/local/bin/rtstamp", "a b"}) {
        SCOPED_TRACE(name);
        expect_result(run_vector({name}), "", usage(name), 255);
    }
}

TEST(ProgramName, AMissingOneIsShownAsRtstamp)
{
    if (!emulator.empty()) {
        GTEST_SKIP() << "an emulator always passes a name";
    }
    // The first call gives execve a vector without an entry 0, the second an empty entry 0; both
    // must fall back to the same name.
    expect_result(run_vector({}), "", usage("rtstamp"), 255);
    expect_result(run_vector({""}), "", usage("rtstamp"), 255);
}

TEST_P(Dispatch, NoCommandWordShowsTheUsageText)
{
    expect_result(run({}), "", usage("rtstamp"), 255);
    // The usage text goes to standard error, so a closed standard output changes neither the text
    // nor the status.
    expect_result(run({}, output_to::closed), "", usage("rtstamp"), 255);
}

TEST_P(Dispatch, OtherCommandWordsDoNothingAndSucceed)
{
    // None of these words begins with n or d in lower case: " n" begins with a blank, "-n" with a
    // dash. Plain "-v" is missing because it has a meaning of its own in both front ends. The
    // second call adds four valid numbers to show that later arguments do not matter either.
    for (const std::string word : {"", "x", "N", "D", " n", "-n", "-vx", "--", "-V", "0", "help", "--help"}) {
        SCOPED_TRACE("[" + word + "]");
        expect_result(run({word}), "", "", 0);
        expect_result(run({word, "1", "0", "2", "0"}), "", "", 0);
    }
}

// A script whose `enable -f` failed runs the executable in place of the
// builtin: a variable it asked for is then never set, and must not pass
// for set.
TEST(Executable, RefusesTheBuiltinsOption)
{
    // The option is refused alone, before n and before a complete d call, so nothing that follows
    // it can make the call pass for a success.
    const std::vector<std::string> cases[] = {
        {"rtstamp", "-v"}, {"rtstamp", "-v", "x", "n"}, {"rtstamp", "-v", "x", "d", "1", "0", "2", "0"}};
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(joined(arguments));
        expect_result(run_vector(arguments), "", builtin_option_message, 255);
    }
}

TEST_P(Dispatch, OnlyTheFirstCharacterCounts)
{
    for (const std::string word : {"n", "now", "nope", "nx"}) {
        SCOPED_TRACE(word);
        run_result result = run({word});
        EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        expect_result(result, result.out, "", 0);
    }
    // "1 0" to "2 5" is one second and five nanoseconds, so each word must reach the difference.
    // With a single entry, each must also reach the count check.
    for (const std::string word : {"d", "diff", "dog", "delta"}) {
        SCOPED_TRACE(word);
        expect_result(run({word, "1", "0", "2", "5"}), "1.000000005\n", "", 0);
        expect_result(run({word, "1"}), "", count_message, 255);
    }
}

TEST_P(Reading, IsOneLineOfSecondsAndNanoseconds)
{
    run_result result = run({"n"});
    EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
    expect_result(result, result.out, "", 0);

    long long seconds = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%lld", &seconds), 1);
    // A clock that counted from the machine's start would give a far smaller number and fail here.
    EXPECT_GT(seconds, 1700000000) << "the real-time clock counts from the Epoch";
}

TEST_P(Reading, IgnoresFurtherArguments)
{
    // Among the ignored arguments are an empty one, a dash and both command words, none of which
    // may turn the reading into something else.
    run_result result = run({"n", "1", "2", "3", "4", "5", "x", "", "-", "d", "n"});
    EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
    expect_result(result, result.out, "", 0);
}

TEST_P(Reading, TwoReadingsGiveASmallNonNegativeDifference)
{
    std::vector<std::string> arguments{"d"};
    for (int reading = 0; reading < 2; ++reading) {
        run_result result = run({"n"});
        ASSERT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        // Cuts off the newline, so that the two halves around the blank can go back in as entries.
        // After two rounds the arguments are d, sec1, nsec1, sec2 and nsec2, in the order in which
        // the readings were taken.
        std::string line = result.out.substr(0, result.out.size() - 1);
        std::size_t blank = line.find(' ');
        arguments.push_back(line.substr(0, blank));
        arguments.push_back(line.substr(blank + 1));
    }
    run_result difference = run(arguments);
    ASSERT_EQ(difference.status, 0) << difference.err;
    // The pattern has room for one digit of seconds and none for a minus sign, so a negative
    // difference fails, and so does one of ten seconds or more.
    EXPECT_TRUE(std::regex_match(difference.out, std::regex{"[0-9]\\.[0-9]{9}\n"})) << difference.out;
}

TEST_P(Reading, AFailedClockIsAnErrorNotAReading)
{
    if (!binary_is_dynamic && GetParam().name == "executable") {
        GTEST_SKIP() << "a static binary cannot have clock_gettime replaced; the dynamic build runs this";
    }
    // The preloaded library stands in for clock_gettime. ASAN_OPTIONS matters for builds with
    // AddressSanitizer, whose runtime otherwise refuses to start when another library is loaded
    // before it.
    run_result result =
        run({"n"}, output_to::pipe,
            {std::string{"LD_PRELOAD="} + CLOCK_FAILS_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"});
    expect_result(result, "", "Real time clock could not be read.\n", 255);
}

// 2100-01-01 lies past 2038-01-19, where a 32-bit time_t ends.
TEST_P(Reading, IsRightAfter2038)
{
    if (!binary_is_dynamic && GetParam().name == "executable") {
        GTEST_SKIP() << "a static binary cannot have clock_gettime replaced; the dynamic build runs this";
    }
    // 4102444800 is above 2147483647, the largest signed 32-bit number, so seconds cut to 32 bits
    // would print something else. The 5 shows that nanoseconds are printed without padding.
    expect_result(
        run({"n"}, output_to::pipe,
            {std::string{"LD_PRELOAD="} + CLOCK_2100_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"}),
        "4102444800 5\n", "", 0);
}

struct difference_case {
    // What follows "d" on the command line: sec1, nsec1, sec2, nsec2 and, in one case, arguments
    // beyond them.
    std::vector<std::string> entries;
    // The expected line without its newline, which the loop adds.
    std::string printed;
};

TEST_P(Difference, IsExactWithBorrowCarryAndSign)
{
    // From 1700000000 123456789 to 1700000003 23456789 is 3 s less 100000000 ns, so one second is
    // borrowed: 2.900000000. Nanoseconds beyond a second carry over: 3000000000 gives 3.000000000.
    // 100000000.000000001 has 18 digits, more than a double holds. The widest seconds differ by
    // 18446744073709551615, twice what a signed 64-bit number can hold, and nanoseconds at their
    // limits add 18446744073.709551615 more.
    const difference_case cases[] = {
        {{"5", "0", "5", "0"}, "0.000000000"},
        {{"0", "0", "0", "1"}, "0.000000001"},
        {{"0", "1", "0", "0"}, "-0.000000001"},
        {{"1", "999999999", "2", "0"}, "0.000000001"},
        {{"0", "999999999", "0", "0"}, "-0.999999999"},
        {{"2", "0", "1", "0"}, "-1.000000000"},
        {{"1", "0", "2", "0"}, "1.000000000"},
        {{"1700000000", "123456789", "1700000003", "23456789"}, "2.900000000"},
        {{"1700000003", "23456789", "1700000000", "123456789"}, "-2.900000000"},
        {{"1700000000", "5", "1700000000", "999999999"}, "0.999999994"},
        {{"0", "0", "0", "1000000000"}, "1.000000000"},
        {{"0", "0", "0", "3000000000"}, "3.000000000"},
        {{"0", "3000000000", "0", "0"}, "-3.000000000"},
        {{"0", "-1", "0", "0"}, "0.000000001"},
        {{"-5", "0", "-2", "-250000000"}, "2.750000000"},
        {{"0", "0", "-1", "1999999999"}, "0.999999999"},
        {{"0", "0", "100000000", "1"}, "100000000.000000001"},
        {{"0", "0", "8388608", "999999999"}, "8388608.999999999"},
        {{"1000000000", "999999999", "9000000000", "1"}, "7999999999.000000002"},
        {{"-9223372036854775808", "0", "9223372036854775807", "0"}, "18446744073709551615.000000000"},
        {{"9223372036854775807", "0", "-9223372036854775808", "0"}, "-18446744073709551615.000000000"},
        {{"-9223372036854775808", "-9223372036854775808", "9223372036854775807", "9223372036854775807"},
         "18446744092156295688.709551615"},
        {{"9223372036854775807", "9223372036854775807", "-9223372036854775808", "-9223372036854775808"},
         "-18446744092156295688.709551615"},
        {{"0", "-9223372036854775808", "0", "9223372036854775807"}, "18446744073.709551615"},
        {{"1", "0", "2", "0", "junk", "", "-"}, "1.000000000"},
    };
    for (const difference_case& test : cases) {
        std::vector<std::string> arguments{"d"};
        arguments.insert(arguments.end(), test.entries.begin(), test.entries.end());
        SCOPED_TRACE(joined(arguments));
        expect_result(run(arguments), test.printed + "\n", "", 0);
    }
}

// An entry is read as blanks, an optional sign and decimal digits up to the first other character.
// "010" is therefore ten and not octal, "0x10" stops at the x and gives 0, and "1e9" gives 1.
// Leading zeros do not count towards the range, however many there are.
TEST_P(Difference, ConvertsEntriesAsDecimalIntegers)
{
    // Each entry stands as nsec2 after "d 0 0 0", so the output shows its value.
    const std::pair<std::string, std::string> cases[] = {
        {"12abc", "0.000000012"},
        {"0x10", "0.000000000"},
        {"010", "0.000000010"},
        {"+5", "0.000000005"},
        {"-5", "-0.000000005"},
        {"  7", "0.000000007"},
        {" \t\n\v\f\r7", "0.000000007"},
        {"7 8", "0.000000007"},
        {"7.9", "0.000000007"},
        {"1e9", "0.000000001"},
        {"00000000000000000000007", "0.000000007"},
        {"-00000000000000000000000", "0.000000000"},
        {"9223372036854775807", "9223372036.854775807"},
        {"-9223372036854775808", "-9223372036.854775808"},
        {"000000000000009223372036854775807x", "9223372036.854775807"},
    };
    for (const auto& [entry, printed] : cases) {
        SCOPED_TRACE("[" + entry + "]");
        expect_result(run({"d", "0", "0", "0", entry}), printed + "\n", "", 0);
    }
}

// {"d", "x", "y", "z"} holds three entries that are no numbers, yet the message must be the one
// about the count: the number of entries is judged first.
TEST_P(Difference, TooFewEntriesAreCountedBeforeAnyIsConverted)
{
    const std::vector<std::string> cases[] = {
        {"d"}, {"d", "1"}, {"d", "1", "0"}, {"d", "1", "0", "2"}, {"d", "x", "y", "z"}, {"diff", "", "", ""},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(joined(arguments));
        expect_result(run(arguments), "", count_message, 255);
    }
}

TEST_P(Difference, RefusesEntriesThatAreNotNumbersInRange)
{
    // Most of these have no digit where the number should start, after blanks and one sign. The
    // others leave the signed 64-bit range: two by just one, at either end, and
    // 18446744073709551616 is 2 to the 64th, which would pass for 0 if the conversion wrapped
    // around.
    const std::string bad_entries[] = {
        "x",
        "",
        " ",
        "\t",
        "-",
        "+",
        "+-5",
        "- 5",
        "--5",
        ".5",
        "abc12",
        "9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999999",
        "18446744073709551616",
    };
    for (const std::string& bad : bad_entries) {
        for (std::size_t place = 0; place < 4; ++place) {
            std::vector<std::string> arguments{"d", "1", "0", "2", "0"};
            // Index 0 holds "d", so places 0 to 3 are sec1, nsec1, sec2 and nsec2. The other three
            // entries stay valid, which leaves the bad one as the sole cause of the refusal.
            arguments[1 + place] = bad;
            SCOPED_TRACE(joined(arguments));
            expect_result(run(arguments), "", input_message, 255);
        }
    }
}

TEST_P(Output, ALostResultIsAFailure)
{
    for (output_to output : {output_to::full_device, output_to::closed}) {
        SCOPED_TRACE(output == output_to::closed ? "closed" : "/dev/full");
        // A reading or difference that could not be written must end with 255 and a message, or a
        // script would take an empty result for a success.
        expect_result(run({"n"}, output), "", output_message, 255);
        expect_result(run({"d", "1", "0", "2", "0"}, output), "", output_message, 255);
        // Nothing to write, nothing lost.
        expect_result(run({"x"}, output), "", "", 0);
        // This call fails before it has a result to write, so the message about the count appears
        // and not the one about output.
        expect_result(run({"d", "1"}, output), "", count_message, 255);
    }
}

// Scripts run under tight limits too, and no path of the tool's own may
// need more stack than the C library's start-up: glibc's static one fails
// now and then below 16 KiB, even for a program that does nothing.
TEST(ProgramName, RunsInTheStackOfAProgramThatDoesNothing)
{
    if (!emulator.empty()) {
        GTEST_SKIP() << "an emulator sets up the stack of its own";
    }
    // glibc's static start-up fails now and then below 16 KiB.
    const int stack_kib = binary_image.find("GLIBC_") == std::string::npos ? 12 : 16;
    // The shell lowers its own limit and then becomes the tool through exec, which passes the
    // limit on. The word after the -c script is $0, here the binary's path, and "$@" holds the
    // tool's arguments.
    const std::string limited = "ulimit -s " + std::to_string(stack_kib) + " && exec \"$0\" \"$@\"";
    // A start-up that fails only now and then could slip through a single run, hence twenty
    // rounds.
    for (int round = 0; round < 20; ++round) {
        run_result reading = run_program("/bin/sh", {"sh", "-c", limited, binary, "n"}, output_to::pipe, {});
        EXPECT_TRUE(std::regex_match(reading.out, reading_line)) << reading.out;
        expect_result(reading, reading.out, "", 0);
        expect_result(run_program("/bin/sh", {"sh", "-c", limited, binary, "d", "1", "0", "2", "5"},
                                  output_to::pipe, {}),
                      "1.000000005\n", "", 0);
        // The name shown is the full path, because exec "$0" passes the binary's path as entry 0.
        expect_result(run_program("/bin/sh", {"sh", "-c", limited, binary}, output_to::pipe, {}), "",
                      usage(binary), 255);
    }
}

// Debian's sh, the strictest shell the example is written for.
const char* const dash = "/bin/dash";

TEST(Example, TimesEachStepUnderDash)
{
    if (!emulator.empty()) {
        GTEST_SKIP() << "the example runs a native rtstamp";
    }
    if (access(dash, X_OK) != 0) {
        GTEST_SKIP() << dash << " is missing: apt-get install dash";
    }
    // The program gets no environment beyond this list, so PATH has to be named for the script to
    // find its commands.
    run_result result = run_program("/bin/dash", {"dash", EXAMPLE_SCRIPT}, output_to::pipe,
                                    {"RTSTAMP=" + binary, "PATH=/usr/bin:/bin"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // Four lines, each with a label column of exactly 28 characters, a blank, seconds with nine
    // decimals and " s". A negative time fails, since only digits may follow the blank.
    const std::regex step_lines{"(.{28} [0-9]+\\.[0-9]{9} s\n){4}"};
    EXPECT_TRUE(std::regex_match(result.out, step_lines)) << result.out;
}

// dash runs no EXIT trap when a signal ends it: the example must still
// remove its folder, and end by the same signal.
TEST(Example, CleansUpAfterASignalUnderDash)
{
    if (!emulator.empty()) {
        GTEST_SKIP() << "the example runs a native rtstamp";
    }
    if (access(dash, X_OK) != 0) {
        GTEST_SKIP() << dash << " is missing: apt-get install dash";
    }
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    // Becomes the script's TMPDIR. The folder belongs to this test alone, so whatever appears in
    // it was made by the script.
    const std::string folder = mkdtemp(folder_template);
    // What the example has made in the folder: the folders of its own.
    auto made = [&] {
        std::vector<std::string> names;
        DIR* directory = opendir(folder.c_str());
        while (const dirent* entry = readdir(directory)) {
            // Leaves out "." and "..", which each folder holds, so that a folder the script has
            // cleaned up counts as empty.
            if (entry->d_name[0] != '.') {
                names.push_back(folder + "/" + entry->d_name);
            }
        }
        closedir(directory);
        return names;
    };
    auto is_empty = [&] { return made().empty(); };
    // True once one of the script's folders holds "data". The signal waits for this; sent earlier,
    // it could arrive before there is anything to clean up.
    auto has_begun_work = [&] {
        std::vector<std::string> names = made();
        return std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return access((name + "/data").c_str(), F_OK) == 0;
        });
    };
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            const std::string tmpdir = "TMPDIR=" + folder;
            const std::string rtstamp = "RTSTAMP=" + binary;
            char* argv[] = {const_cast<char*>("dash"), const_cast<char*>(EXAMPLE_SCRIPT), nullptr};
            char* envp[] = {const_cast<char*>(tmpdir.c_str()), const_cast<char*>(rtstamp.c_str()),
                            const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
            execve(dash, argv, envp);
            _exit(127);
        }
        // Once its first step has written into its folder, the script is
        // at work.
        for (int wait = 0; wait < 5000 && !has_begun_work(); ++wait) {
            // Up to 5000 rounds of a millisecond each, about five seconds, before the test gives
            // up on the script.
            usleep(1000);
        }
        ASSERT_TRUE(has_begun_work()) << "the example wrote nothing into a folder of its own";
        kill(child, signal_number);
        int wait_status = 0;
        waitpid(child, &wait_status, 0);
        // The script has to die of the signal. Catching SIGINT and leaving with exit status 130
        // would look the same in a shell's $?, but WIFSIGNALED tells the two apart.
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) << wait_status;
        EXPECT_TRUE(is_empty()) << "the example left its folder in " << folder;
    }
    rmdir(folder.c_str());
}

// The bash example takes its readings with the builtin where bash can load
// it, and with the executable where it cannot.
TEST(Example, TimesShortStepsInBashEitherWay)
{
    if (!emulator.empty()) {
        GTEST_SKIP() << "the example runs a native rtstamp";
    }
    const std::regex step_lines{"(.{28} [0-9]+\\.[0-9]{9} s\n){4}"};
    // The first way names a file that does not exist, which makes the script fall back on the
    // executable. The second is there only when the builtin was built.
    std::vector<std::pair<std::string, std::string>> ways{{"/nowhere/rtstamp", "executable"}};
#ifdef RTSTAMP_BUILTIN
    ways.emplace_back(RTSTAMP_BUILTIN, "builtin");
#endif
    for (const auto& [loadable, used] : ways) {
        SCOPED_TRACE(used);
        run_result result =
            run_program("/bin/bash", {"bash", EXAMPLE_BASH_SCRIPT}, output_to::pipe,
                        {"RTSTAMP=" + binary, "RTSTAMP_BUILTIN=" + loadable, "PATH=/usr/bin:/bin"});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        // The script's first line says where its readings come from, which proves that the
        // intended way was taken and not silently the other.
        const std::string first_line = "readings by the rtstamp " + used + "\n";
        // ASSERT, because the check below cuts the output at this line's length.
        ASSERT_EQ(result.out.substr(0, first_line.size()), first_line) << result.out;
        EXPECT_TRUE(std::regex_match(result.out.substr(first_line.size()), step_lines)) << result.out;
    }
}

// The manual must say only what the tool does: its examples print what it
// says they print, and its diagnostics are the tool's own words.
TEST(ManPage, ExamplesAndDiagnosticsAreTheToolsOwn)
{
    const std::string page = read_all(open(MAN_PAGE, O_RDONLY));
    ASSERT_FALSE(page.empty()) << MAN_PAGE;

    // Captures the arguments of a line "$ rtstamp ..." and, as the output it promises, the whole
    // line after it.
    const std::regex example{"\\$ rtstamp ([^\n]*)\n([^\n]*)\n"};
    int examples = 0;
    for (std::sregex_iterator match{page.begin(), page.end(), example}, end; match != end;
         ++match, ++examples) {
        std::vector<std::string> arguments;
        std::string words = (*match)[1];
        // Splits at each blank and knows no quoting, so the manual's examples have to do without
        // quoted arguments for this test to follow them.
        for (std::size_t start = 0; start < words.size();) {
            std::size_t blank = std::min(words.find(' ', start), words.size());
            arguments.push_back(words.substr(start, blank - start));
            start = blank + 1;
        }
        std::string printed = std::string{(*match)[2]} + "\n";
        SCOPED_TRACE(joined(arguments));
        arguments.insert(arguments.begin(), "rtstamp");
        run_result result = run_vector(arguments);
        // A reading changes with the clock, so the printed example and the real output are each
        // held to the form alone. Other examples must match exactly.
        if (arguments[1] == "n") {
            EXPECT_TRUE(std::regex_match(printed, reading_line)) << printed;
            EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        } else {
            EXPECT_EQ(result.out, printed);
        }
        EXPECT_EQ(result.status, 0);
    }
    // Guards the pattern itself: if the page changed its layout and nothing matched, the loop
    // would check nothing and still pass.
    EXPECT_EQ(examples, 3);

    EXPECT_NE(page.find(usage("rtstamp")), std::string::npos) << "the usage text, verbatim";
    for (std::string message : {count_message, input_message, output_message, builtin_option_message,
                                std::string{"Real time clock could not be read.\n"}}) {
        // The page gives each message as an .It line, so the message's newline is dropped and put
        // back as the end of that line. `message` is a copy, which leaves the constants intact.
        message.pop_back();
        EXPECT_NE(page.find(".It " + message + "\n"), std::string::npos) << message;
    }
}

std::string exact_difference(std::int64_t sec1, std::int64_t nsec1, std::int64_t sec2, std::int64_t nsec2)
{
    // Each number goes to the model as text, the way the tool receives it. The converted result is
    // used unchecked, which relies on the model accepting the whole signed 64-bit range.
    auto entry = [](std::int64_t value) { return *exact_model::convert(std::to_string(value)); };
    return exact_model::difference_line(entry(sec1), entry(nsec1), entry(sec2), entry(nsec2));
}

// The plain double form, which is exact for readings that are close together.
std::string double_difference(std::int64_t sec1, std::int64_t nsec1, std::int64_t sec2, std::int64_t nsec2)
{
    std::int64_t seconds = sec2 - sec1;
    std::int64_t nanoseconds = nsec2 - nsec1;
    // Brings the nanoseconds back into 0 to 999999999. From 5 s 900000000 to 7 s 100000000 the
    // parts are 2 and -800000000, which become 1 and 200000000 and print as 1.200000000. One step
    // is enough only while both nanosecond values are themselves in range.
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        seconds -= 1;
    } else if (nanoseconds > 999999999) {
        nanoseconds -= 1000000000;
        seconds += 1;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%.9lf\n",
                  static_cast<double>(nanoseconds) / 1000000000.0 + static_cast<double>(seconds));
    return line;
}

TEST_P(Difference, AgreesWithTheExactModelOnRandomEntries)
{
    // The seed is fixed and this generator's sequence is laid down by the C++ standard, so a
    // failing trial comes back on the next run.
    std::mt19937_64 random{20261220};
    auto pick = [&](std::uint64_t below) { return random() % below; };
    auto random_number = [&]() -> std::int64_t {
        // Mixes four kinds of number: moderate ones from -500000000 to 1499999999, seconds as a
        // present-day clock gives them, values at most 2 away from either 64-bit limit, and any 64
        // bits. The second kind makes small differences, the third overflow and carry.
        switch (pick(4)) {
        case 0:
            return static_cast<std::int64_t>(pick(2000000000)) - 500000000;
        case 1:
            return 1700000000 + static_cast<std::int64_t>(pick(100000));
        case 2: {
            auto offset = static_cast<std::int64_t>(pick(3));
            return pick(2) != 0 ? INT64_MAX - offset : INT64_MIN + offset;
        }
        default:
            return static_cast<std::int64_t>(random());
        }
    };
    // Half of these are empty, so bare entries stay common. The tails all begin with something
    // that is no digit, so the conversion stops there and the number keeps its value.
    const std::string blanks[] = {"", "", "", " ", "\t", "  \n"};
    const std::string tails[] = {"", "", "", "x", " 5", ".25", "e3", "-1"};

    for (int trial = 0; trial < 400; ++trial) {
        std::int64_t value[4];
        std::vector<std::string> arguments{"d"};
        for (std::int64_t& number : value) {
            number = random_number();
            char digits[32];
            std::snprintf(digits, sizeof digits, "%" PRId64, number);
            std::string entry = digits;
            // Only numbers without a minus get the plus, since "+-5" is refused.
            if (number >= 0 && pick(4) == 0) {
                entry = "+" + entry;
            }
            if (pick(6) == 0) {
                // The zeros go behind a sign, not before it: "-5" becomes "-0005".
                entry.insert(entry[0] == '-' || entry[0] == '+' ? 1 : 0, "000");
            }
            arguments.push_back(blanks[pick(std::size(blanks))] + entry + tails[pick(std::size(tails))]);
        }
        bool spoiled = pick(10) == 0;
        if (spoiled) {
            // Replaces one of the four entries. With its top bit set the random number is at least
            // 9223372036854775808, and the 9 in front makes it at least 20 digits long, beyond any
            // signed 64-bit value. "-q" has no digit at all.
            arguments[1 + pick(4)] =
                pick(2) != 0 ? "9" + std::to_string(static_cast<std::uint64_t>(random()) | (1ULL << 63))
                             : "-q";
        }
        SCOPED_TRACE(joined(arguments));
        run_result result = run(arguments);
        if (spoiled) {
            expect_result(result, "", input_message, 255);
            // A spoiled entry no longer matches its number in `value`, so there is no difference
            // to compare.
            continue;
        }
        std::string exact = exact_difference(value[0], value[1], value[2], value[3]);
        expect_result(result, exact, "", 0);
    }

    // Close readings with nanoseconds in range, where the double form is exact.
    for (int trial = 0; trial < 200; ++trial) {
        // Seconds less than 8000000 apart keep the result below 8388608, where neighbouring
        // doubles lie 2 to the power -30 apart, about 0.93 ns. Rounding then errs by less than
        // half a nanosecond, and nine decimals come out right.
        std::int64_t sec1 = 1700000000 + static_cast<std::int64_t>(pick(8000000));
        std::int64_t sec2 = 1700000000 + static_cast<std::int64_t>(pick(8000000));
        std::int64_t nsec1 = static_cast<std::int64_t>(pick(1000000000));
        std::int64_t nsec2 = static_cast<std::int64_t>(pick(1000000000));
        std::vector<std::string> arguments{"d", std::to_string(sec1), std::to_string(nsec1),
                                           std::to_string(sec2), std::to_string(nsec2)};
        SCOPED_TRACE(joined(arguments));
        std::string expected = double_difference(sec1, nsec1, sec2, nsec2);
        // Two independent calculations have to agree first, so that a mistake in the model is not
        // reported as one of the tool's.
        ASSERT_EQ(expected, exact_difference(sec1, nsec1, sec2, nsec2)) << "the model itself";
        expect_result(run(arguments), expected, "", 0);
    }
}

#ifdef RTSTAMP_BUILTIN

// Runs a bash script with the builtin loaded, and the arguments as $1...
run_result run_in_bash(const std::string& script, output_to output = output_to::pipe)
{
    return run_program("/bin/bash", {"bash", "-c", load_builtin + script}, output, {});
}

// The last call sets IFS to 1.000000000, and 'a1b1c d' then splits at each 1 into a, b and "c d",
// three words. With the usual IFS it would be two, at the blank.
TEST(Builtin, AssignsTheLineWithVInsteadOfPrintingIt)
{
    // The output is the status line "0", then the variable with one newline from printf. The
    // pattern allows exactly one newline, so a value that had kept its own would fail.
    run_result reading = run_in_bash("rtstamp -v start n; echo \"$?\"; printf '%s\\n' \"$start\"");
    EXPECT_EQ(reading.err, "");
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
    // The status shows who refused: 2 is a usage error reported in bash's manner, 1 is bash's
    // refusal to change a readonly variable, and 255 is the tool's own failure with its usual
    // message. "old" shows each time that x was not touched.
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
    // In the first three calls the first word is neither -v nor begins with n or d, so nothing
    // happens and the status is 0. In the last, n comes first and "-v x" is ignored like any
    // further argument.
    for (const std::string call :
         {"rtstamp -vx n", "rtstamp -- -v x n", "rtstamp --v x n", "rtstamp n -v x"}) {
        SCOPED_TRACE(call);
        run_result result = run_in_bash("x=old; " + call + "; echo \"$? $x\"");
        if (call == "rtstamp n -v x") {
            EXPECT_TRUE(std::regex_match(result.out, std::regex{"[0-9]+ [0-9]+\n0 old\n"})) << result.out;
        } else {
            EXPECT_EQ(result.out, "0 old\n");
        }
        EXPECT_EQ(result.err, "");
    }
}

TEST(Builtin, AFailingCallLeavesTheShellRunning)
{
    // Full device, closed output and missing command word each give 255, and the shell goes on.
    // The final call then prints normally, which shows that the lost writes left nothing behind to
    // spoil later output.
    expect_result(run_in_bash("rtstamp n >/dev/full; echo \"$?\"; rtstamp d 1 0 2 0 >&-; echo \"$?\"; "
                              "rtstamp; echo \"$?\"; rtstamp d 1 0 2 0"),
                  "255\n255\n255\n1.000000000\n", output_message + output_message + usage("rtstamp"), 0);
    // ...which set -e then ends, as with any failing command.
    expect_result(run_in_bash("set -e; rtstamp d 1 0 2; echo not reached"), "", count_message, 255);
}

TEST(Builtin, HelpShowsTheOptionAndTheExitStatus)
{
    run_result result = run_in_bash("help rtstamp");
    EXPECT_EQ(result.status, 0);
    // rfind with position 0 can match at the very start only, so this asks whether the text begins
    // with the synopsis.
    EXPECT_EQ(result.out.rfind("rtstamp: rtstamp [-v var] n | d sec1 nsec1 sec2 nsec2\n", 0), 0)
        << result.out;
    EXPECT_NE(result.out.find("  -v var\t"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Exit Status:"), std::string::npos) << result.out;
}

TEST(Builtin, UnloadsCleanlyAndKeepsWhatItAssigned)
{
    // With the builtin removed and PATH pointing nowhere, the last call finds no rtstamp at all.
    // That gives 127, which is also the script's status, while x still holds its value.
    expect_result(
        run_in_bash("rtstamp -v x d 0 0 1 0; enable -d rtstamp; echo \"$x\"; PATH=/nowhere; rtstamp n"),
        "1.000000000\n", "bash: line 2: rtstamp: command not found\n", 127);
}

// A pipe whose reader is alive and which holds all it can: a write to it
// blocks until the reader takes something.
struct full_pipe {
    int reader;
    int writer;
};

full_pipe fill_pipe()
{
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, -1};
    }
    int flags = fcntl(ends[1], F_GETFL);
    // Without O_NONBLOCK the loop below would itself block once the pipe is full; with it, write
    // fails and the loop ends.
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    // Dots and no newline: the tests can then tell the filler from a line of the tool's, and drain
    // knows where to stop.
    const std::string block(4096, '.');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    // The flag belongs to the open pipe and not to the descriptor, so the child's descriptor 9
    // would share it, and a write there would fail at once instead of blocking.
    fcntl(ends[1], F_SETFL, flags);
    return {ends[0], ends[1]};
}

// Waits, five seconds at the most, until the condition holds.
template <typename condition> bool comes_true(condition holds)
{
    for (int wait = 0; wait < 5000; ++wait) {
        if (holds()) {
            return true;
        }
        usleep(1000);
    }
    return holds();
}

bool is_blocked_in_write(pid_t pid)
{
    std::string call = read_all(open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY));
    // While a process is blocked in a system call, the file begins with that call's number. The
    // blank after it keeps number 1 from matching 16. An empty text, as from a process that is
    // gone, gives false.
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

bool has_no_children(pid_t pid)
{
    const std::string task = std::to_string(pid);
    // The file lists the children's process numbers, so it is empty once bash has collected its
    // finished job.
    return read_all(open(("/proc/" + task + "/task/" + task + "/children").c_str(), O_RDONLY)).empty();
}

bool has_ended(pid_t pid)
{
    // WNOWAIT leaves the ended process to be collected later, so that a following waitpid still
    // gets its status. With WNOHANG, waitid also succeeds when nothing has ended, and then si_pid
    // stays 0; hence the comparison.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Reads from the pipe until a newline has come, and gives back what did.
std::string drain(const full_pipe& full)
{
    std::string drained;
    char buffer[4096];
    ssize_t count = 0;
    // The filler holds no newline, so the first one comes from the tool's line. The loop also ends
    // when the pipe is empty and its last writer gone, as after a bash that was ended by a signal.
    while (drained.find('\n') == std::string::npos &&
           (count = read(full.reader, buffer, sizeof buffer)) > 0) {
        drained.append(buffer, static_cast<std::size_t>(count));
    }
    return drained;
}

// A call blocked on a full pipe gives way to a signal that bash must act
// on, as bash's own printf does, and to nothing else.
TEST(Builtin, ABlockedWriteGivesWayToWhatBashMustActOn)
{
    struct blocked_case {
        std::string name;
        std::string script;  // its call of rtstamp blocks on descriptor 9
        int signal_number;   // 0: a background job ends and the reader drains the pipe
        run_result expected;
    };
    // In the trapped cases the blocked write fails first and reports lost output, and the trap
    // runs after it; standard error must show the two in that order. Untrapped, SIGINT ends bash
    // itself, which finish_program turns into -SIGINT.
    const blocked_case cases[] = {
        {"a trapped INT runs its trap and the script goes on",
         "trap 'echo TRAP >&2' INT; rtstamp n >&9; echo \"status $?\"",
         SIGINT,
         {"status 255\n", output_message + "TRAP\n", 0}},
        {"a trapped TERM as well",
         "trap 'echo TRAP >&2' TERM; rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         SIGTERM,
         {"status 255\n", output_message + "TRAP\n", 0}},
        {"an untrapped INT ends the shell", "rtstamp n >&9; echo not reached", SIGINT, {"", "", -SIGINT}},
        {"a finished background job does not cut the write",
         "(exit 3) & rtstamp d 1 0 2 0 >&9; echo \"status $?\"",
         0,
         {"status 0\n", "", 0}},
    };
    for (const blocked_case& test : cases) {
        SCOPED_TRACE(test.name);
        full_pipe full = fill_pipe();
        started_program bash = start_program("/bin/bash", {"bash", "-c", load_builtin + test.script},
                                             output_to::pipe, {}, full.writer);
        // From here on only bash holds the write end, so drain meets the pipe's end when bash is
        // gone instead of waiting on the test's own copy.
        close(full.writer);
        // The signal may be sent only once the call hangs in its write; earlier, it would test
        // some other moment of bash's work.
        ASSERT_TRUE(comes_true([&] { return is_blocked_in_write(bash.pid); })) << "the call never blocked";
        if (test.signal_number != 0) {
            kill(bash.pid, test.signal_number);
            // A call that holds on regardless is let go, so that it fails
            // rather than hangs.
            EXPECT_TRUE(comes_true([&] { return has_ended(bash.pid); })) << "the signal did not end the call";
            drain(full);
        } else {
            // When the list of children is empty, bash has heard of the job's end and handled it.
            // The pause after this gives a write that was wrongly cut time to show.
            ASSERT_TRUE(comes_true([&] { return has_no_children(bash.pid); }));
            usleep(20000);
            EXPECT_TRUE(is_blocked_in_write(bash.pid)) << "the write was cut short";
            const std::string drained = drain(full);
            // Strips the leading dots. If nothing but dots came, find_first_not_of gives npos,
            // which substr would answer with an exception; min turns it into an empty rest and so
            // an ordinary failure.
            EXPECT_EQ(drained.substr(std::min(drained.find_first_not_of('.'), drained.size())),
                      "1.000000000\n");
        }
        run_result result = finish_program(bash);
        expect_result(result, test.expected.out, test.expected.err, test.expected.status);
        close(full.reader);
    }
}

// What an interactive bash on a terminal has shown, read until `wanted`
// has come, five seconds at the most.
bool shows(int terminal, const std::string& wanted, std::string* shown)
{
    // Each round waits at most 10 ms in poll, so 500 rounds make the five seconds. read is called
    // only after poll reported something, as it could otherwise block past the limit. `shown`
    // grows from call to call, and text from an earlier call counts unless the caller clears it.
    for (int wait = 0; wait < 500 && shown->find(wanted) == std::string::npos; ++wait) {
        pollfd ready{terminal, POLLIN, 0};
        char buffer[4096];
        ssize_t count = 0;
        if (poll(&ready, 1, 10) > 0 && (count = read(terminal, buffer, sizeof buffer)) > 0) {
            shown->append(buffer, static_cast<std::size_t>(count));
        }
    }
    return shown->find(wanted) != std::string::npos;
}

bool types(int terminal, const std::string& keys)
{
    return write(terminal, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// At a prompt: SIGWINCH leaves a blocked call alone, Ctrl-C gives the prompt
// back, and SIGHUP ends the shell.
TEST(Builtin, ABlockedCallAtAPromptAnswersTheTerminal)
{
    full_pipe full = fill_pipe();
    int terminal = -1;
    // The child gets a session of its own with the new terminal as its controlling one, so a
    // Ctrl-C typed there reaches it as SIGINT.
    pid_t bash = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_NE(bash, -1) << std::strerror(errno);
    if (bash == 0) {
        dup2(full.writer, 9);
        take_default_signals();
        // Without start-up files nothing can replace the prompt that the test waits for.
        char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"),
                        const_cast<char*>("--noprofile"), const_cast<char*>("-i"), nullptr};
        char* envp[] = {const_cast<char*>("PS1=ready> "), const_cast<char*>("TERM=dumb"), nullptr};
        execve("/bin/bash", argv, envp);
        _exit(127);
    }
    close(full.writer);
    std::string shown;
    const std::string call = "rtstamp n >&9\n";
    ASSERT_TRUE(shows(terminal, "ready> ", &shown)) << shown;
    const std::string load = "enable -f '" RTSTAMP_BUILTIN "' rtstamp\n";
    ASSERT_TRUE(types(terminal, load + call));
    ASSERT_TRUE(comes_true([&] { return is_blocked_in_write(bash); })) << shown;

    kill(bash, SIGWINCH);
    // Gives a write that SIGWINCH had cut time to leave the system call before the check.
    usleep(50000);
    EXPECT_TRUE(is_blocked_in_write(bash)) << "SIGWINCH cut the write short";
    // Drops what was read so far, so that the first prompt cannot pass for the one after Ctrl-C.
    shown.clear();
    ASSERT_TRUE(types(terminal, "\003"));
    // The terminal turns a newline into "\r\n" on output, so the message's own newline is replaced
    // before the search.
    EXPECT_TRUE(shows(terminal, output_message.substr(0, output_message.size() - 1) + "\r\n", &shown))
        << shown;
    EXPECT_TRUE(shows(terminal, "ready> ", &shown)) << "no prompt after Ctrl-C: " << shown;

    ASSERT_TRUE(types(terminal, call));
    EXPECT_TRUE(comes_true([&] { return is_blocked_in_write(bash); })) << shown;
    kill(bash, SIGHUP);
    EXPECT_TRUE(comes_true([&] { return has_ended(bash); })) << "SIGHUP did not end the shell";
    close(full.reader);
    // Makes sure that waitpid returns even where SIGHUP did not end the shell. If it did, the
    // process has not been collected yet, so its number still belongs to it and the extra signal
    // changes nothing.
    kill(bash, SIGKILL);
    waitpid(bash, nullptr, 0);
    close(terminal);
}

// Thousands of argument lists, each run by the executable and, all in one
// bash, by the builtin, must agree byte for byte.
TEST(Builtin, AgreesWithTheExecutableOnRandomArgumentLists)
{
    std::mt19937_64 random{8};
    const std::string words[] = {"d", "diff", "n", "now", "x", "", "-", "-vx", "N", " d"};
    // Besides limits and malformed numbers there are a quote, "$x" and *, which would come out
    // changed if the script passed them on unquoted.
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
        // 0 to 7 words: none at all, too few for d, exactly enough, and more than it uses.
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
                // Inside single quotes only the quote itself is special. It is written as '\'',
                // which closes the string, adds an escaped quote and opens the string again, so '
                // becomes ''\''' with the outer quotes.
                quoted += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
            }
            script += " '" + quoted + "'";
        }
        // The files are numbered by the size of `cases` before the push below, which is the index
        // the case is about to get. Skipped lists therefore leave no gaps.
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
    // 126 means that the builtin did not load and 1 that the folder could not be entered; either
    // way there are no files worth comparing.
    ASSERT_EQ(bash.status, 0) << bash.err;
    unlink(script_file.c_str());
    auto read_file = [&](std::size_t index, const char* suffix) {
        std::string path = folder + "/" + std::to_string(index) + suffix;
        std::string text = read_all(open(path.c_str(), O_RDONLY));
        // Each file is removed once read, so that the folder is empty for the rmdir at the end,
        // which removes empty folders only.
        unlink(path.c_str());
        return text;
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        std::vector<std::string> arguments{"rtstamp"};
        // Entry 0 is rtstamp, the builtin's own name, so that the usage texts of both agree as
        // well.
        arguments.insert(arguments.end(), cases[index].begin(), cases[index].end());
        SCOPED_TRACE(joined(arguments));
        run_result executable = run_vector(arguments);
        EXPECT_EQ(read_file(index, ".out"), executable.out);
        EXPECT_EQ(read_file(index, ".err"), executable.err);
        // The script wrote the status with echo, hence the newline: a refused call reads "255\n".
        EXPECT_EQ(read_file(index, ".status"), std::to_string(executable.status) + "\n");
    }
    rmdir(folder.c_str());
}

#endif

}  // namespace
