// Black-box tests: every case runs the built binary and compares its
// standard output, standard error and exit status exactly.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string binary = RTSTAMP_BINARY;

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

// Runs the program with exactly this argument vector (entry 0 included,
// so that the name it is started under can be anything) and no
// environment beyond `environment`.
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       output_to output, const std::vector<std::string>& environment)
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

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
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
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    result.out = read_all(out_pipe[0]);
    result.err = read_all(err_pipe[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

run_result run_vector(const std::vector<std::string>& arguments, output_to output = output_to::pipe,
                      const std::vector<std::string>& environment = {})
{
    return run_program(binary, arguments, output, environment);
}

run_result run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> with_name{"rtstamp"};
    with_name.insert(with_name.end(), arguments.begin(), arguments.end());
    return run_vector(with_name);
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
const std::regex reading_line{"(0|-?[1-9][0-9]*) (0|[1-9][0-9]{0,8})\n"};

void expect_result(const run_result& result, const std::string& out, const std::string& err, int status)
{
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

TEST(Usage, ShowsTheNameAsItWasPassed)
{
    for (const std::string name : {"rtstamp", "./rtstamp", "../bin/rt", "/usr/local/bin/rtstamp", "a b"}) {
        SCOPED_TRACE(name);
        expect_result(run_vector({name}), "", usage(name), 255);
    }
}

TEST(Usage, AMissingNameIsShownAsRtstamp)
{
    expect_result(run_vector({}), "", usage("rtstamp"), 255);
    expect_result(run_vector({""}), "", usage("rtstamp"), 255);
}

TEST(Usage, IsShownEvenWhenStandardOutputIsClosed)
{
    expect_result(run_vector({"rtstamp"}, output_to::closed), "", usage("rtstamp"), 255);
}

TEST(Dispatch, OtherCommandWordsDoNothingAndSucceed)
{
    for (const std::string word : {"", "x", "N", "D", " n", "-n", "0", "help", "--help"}) {
        SCOPED_TRACE("[" + word + "]");
        expect_result(run({word}), "", "", 0);
        expect_result(run({word, "1", "0", "2", "0"}), "", "", 0);
    }
}

TEST(Dispatch, OnlyTheFirstCharacterCounts)
{
    for (const std::string word : {"n", "now", "nope", "nx"}) {
        SCOPED_TRACE(word);
        run_result result = run({word});
        EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        expect_result(result, result.out, "", 0);
    }
    for (const std::string word : {"d", "diff", "dog", "delta"}) {
        SCOPED_TRACE(word);
        expect_result(run({word, "1", "0", "2", "5"}), "1.000000005\n", "", 0);
        expect_result(run({word, "1"}), "", count_message, 255);
    }
}

TEST(Reading, IsOneLineOfSecondsAndNanoseconds)
{
    run_result result = run({"n"});
    EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
    expect_result(result, result.out, "", 0);

    long long seconds = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%lld", &seconds), 1);
    EXPECT_GT(seconds, 1700000000) << "the real-time clock counts from the Epoch";
}

TEST(Reading, IgnoresFurtherArguments)
{
    run_result result = run({"n", "1", "2", "3", "4", "5", "x", "", "-", "d", "n"});
    EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
    expect_result(result, result.out, "", 0);
}

TEST(Reading, TwoReadingsGiveASmallNonNegativeDifference)
{
    std::vector<std::string> arguments{"d"};
    for (int reading = 0; reading < 2; ++reading) {
        run_result result = run({"n"});
        ASSERT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        std::string line = result.out.substr(0, result.out.size() - 1);
        std::size_t blank = line.find(' ');
        arguments.push_back(line.substr(0, blank));
        arguments.push_back(line.substr(blank + 1));
    }
    run_result difference = run(arguments);
    ASSERT_EQ(difference.status, 0) << difference.err;
    EXPECT_TRUE(std::regex_match(difference.out, std::regex{"[0-9]\\.[0-9]{9}\n"})) << difference.out;
}

TEST(Reading, AFailedClockIsAnErrorNotAReading)
{
    if (RTSTAMP_STATIC) {
        GTEST_SKIP() << "a static binary cannot have clock_gettime replaced; the dynamic build runs this";
    }
    run_result result = run_vector(
        {"rtstamp", "n"}, output_to::pipe,
        {std::string{"LD_PRELOAD="} + CLOCK_FAILS_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"});
    expect_result(result, "", "Real time clock could not be read.\n", 255);
}

struct difference_case {
    std::vector<std::string> entries;
    std::string printed;
};

TEST(Difference, IsExactWithBorrowCarryAndSign)
{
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

TEST(Difference, ConvertsEntriesAsDecimalIntegers)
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

TEST(Difference, TooFewEntriesAreCountedBeforeAnyIsConverted)
{
    const std::vector<std::string> cases[] = {
        {"d"}, {"d", "1"}, {"d", "1", "0"}, {"d", "1", "0", "2"}, {"d", "x", "y", "z"}, {"diff", "", "", ""},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(joined(arguments));
        expect_result(run(arguments), "", count_message, 255);
    }
}

TEST(Difference, RefusesEntriesThatAreNotNumbersInRange)
{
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
            arguments[1 + place] = bad;
            SCOPED_TRACE(joined(arguments));
            expect_result(run(arguments), "", input_message, 255);
        }
    }
}

TEST(Output, ALostResultIsAFailure)
{
    for (output_to output : {output_to::full_device, output_to::closed}) {
        SCOPED_TRACE(output == output_to::closed ? "closed" : "/dev/full");
        expect_result(run_vector({"rtstamp", "n"}, output), "", output_message, 255);
        expect_result(run_vector({"rtstamp", "d", "1", "0", "2", "0"}, output), "", output_message, 255);
        // Nothing to write, nothing lost.
        expect_result(run_vector({"rtstamp", "x"}, output), "", "", 0);
        expect_result(run_vector({"rtstamp", "d", "1"}, output), "", count_message, 255);
    }
}

TEST(Example, TimesEachStepUnderDash)
{
    run_result result = run_program("/bin/dash", {"dash", EXAMPLE_SCRIPT}, output_to::pipe,
                                    {"RTSTAMP=" + binary, "PATH=/usr/bin:/bin"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const std::regex step_lines{"(.{28} [0-9]+\\.[0-9]{9} s\n){4}"};
    EXPECT_TRUE(std::regex_match(result.out, step_lines)) << result.out;
}

// The manual must say only what the tool does: its examples print what it
// says they print, and its diagnostics are the tool's own words.
TEST(ManPage, ExamplesAndDiagnosticsAreTheToolsOwn)
{
    const std::string page = read_all(open(MAN_PAGE, O_RDONLY));
    ASSERT_FALSE(page.empty()) << MAN_PAGE;

    const std::regex example{"\\$ rtstamp ([^\n]*)\n([^\n]*)\n"};
    int examples = 0;
    for (std::sregex_iterator match{page.begin(), page.end(), example}, end; match != end;
         ++match, ++examples) {
        std::vector<std::string> arguments;
        std::string words = (*match)[1];
        for (std::size_t start = 0; start < words.size();) {
            std::size_t blank = std::min(words.find(' ', start), words.size());
            arguments.push_back(words.substr(start, blank - start));
            start = blank + 1;
        }
        std::string printed = std::string{(*match)[2]} + "\n";
        SCOPED_TRACE(joined(arguments));
        run_result result = run(arguments);
        if (arguments[0] == "n") {
            EXPECT_TRUE(std::regex_match(printed, reading_line)) << printed;
            EXPECT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        } else {
            EXPECT_EQ(result.out, printed);
        }
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(examples, 3);

    EXPECT_NE(page.find(usage("rtstamp")), std::string::npos) << "the usage text, verbatim";
    for (std::string message : {count_message, input_message, output_message,
                                std::string{"Real time clock could not be read.\n"}}) {
        message.pop_back();
        EXPECT_NE(page.find(".It " + message + "\n"), std::string::npos) << message;
    }
}

// An independent model of the difference: decimal digits by long division
// of the exact nanosecond count.
__extension__ typedef __int128 wide;

std::string exact_difference(std::int64_t sec1, std::int64_t nsec1, std::int64_t sec2, std::int64_t nsec2)
{
    wide total = (wide{sec2} - sec1) * 1000000000 + (wide{nsec2} - nsec1);
    bool negative = total < 0;
    if (negative) {
        total = -total;
    }
    std::string digits;
    for (int place = 0; place < 10 || total != 0; ++place) {
        if (place == 9) {
            digits.insert(digits.begin(), '.');
        }
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(total % 10)));
        total /= 10;
    }
    return (negative ? "-" : "") + digits + "\n";
}

// The plain double form, which is exact for readings that are close together.
std::string double_difference(std::int64_t sec1, std::int64_t nsec1, std::int64_t sec2, std::int64_t nsec2)
{
    std::int64_t seconds = sec2 - sec1;
    std::int64_t nanoseconds = nsec2 - nsec1;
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

TEST(Difference, AgreesWithTheExactModelOnRandomEntries)
{
    std::mt19937_64 random{20261220};
    auto pick = [&](std::uint64_t below) { return random() % below; };
    auto random_number = [&]() -> std::int64_t {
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
            if (number >= 0 && pick(4) == 0) {
                entry = "+" + entry;
            }
            if (pick(6) == 0) {
                entry.insert(entry[0] == '-' || entry[0] == '+' ? 1 : 0, "000");
            }
            arguments.push_back(blanks[pick(std::size(blanks))] + entry + tails[pick(std::size(tails))]);
        }
        bool spoiled = pick(10) == 0;
        if (spoiled) {
            arguments[1 + pick(4)] =
                pick(2) != 0 ? "9" + std::to_string(static_cast<std::uint64_t>(random()) | (1ULL << 63))
                             : "-q";
        }
        SCOPED_TRACE(joined(arguments));
        run_result result = run(arguments);
        if (spoiled) {
            expect_result(result, "", input_message, 255);
            continue;
        }
        std::string exact = exact_difference(value[0], value[1], value[2], value[3]);
        expect_result(result, exact, "", 0);
    }

    // Close readings with nanoseconds in range, where the double form is exact.
    for (int trial = 0; trial < 200; ++trial) {
        std::int64_t sec1 = 1700000000 + static_cast<std::int64_t>(pick(8000000));
        std::int64_t sec2 = 1700000000 + static_cast<std::int64_t>(pick(8000000));
        std::int64_t nsec1 = static_cast<std::int64_t>(pick(1000000000));
        std::int64_t nsec2 = static_cast<std::int64_t>(pick(1000000000));
        std::vector<std::string> arguments{"d", std::to_string(sec1), std::to_string(nsec1),
                                           std::to_string(sec2), std::to_string(nsec2)};
        SCOPED_TRACE(joined(arguments));
        std::string expected = double_difference(sec1, nsec1, sec2, nsec2);
        ASSERT_EQ(expected, exact_difference(sec1, nsec1, sec2, nsec2)) << "the model itself";
        expect_result(run(arguments), expected, "", 0);
    }
}

}  // namespace
