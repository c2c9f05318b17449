// SPDX-License-Identifier: MIT
// The tool's behaviour, run through every front end that ships, and what
// the executable alone does.

#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exact_model.h"
#include "harness.h"

namespace {

// Runs command lines and compares standard output, standard error and exit status with what is
// expected of them. The plain tests start processes themselves, mostly the executable, with an
// argument vector they choose; the parameterised ones go through run(), once for each entry of
// front_ends(). Expected text comes from literals and the harness's message constants and, for
// random entries, from exact_model, which plain double arithmetic checks in turn. In nearly all
// the cases a failure means empty output, one message and status 255. The tests share no changing
// state, so they can run in any order.
TEST(ProgramName, IsShownAsItWasPassed)
{
    // Each name is the whole argument vector, so there is no command word and the usage text
    // appears. Folders must stay in the name, and "a b" must not be cut at its blank.
    for (const std::string name : {"rtstamp", "./rtstamp", "../bin/rt", "/usr/local/bin/rtstamp", "a b"}) {
        SCOPED_TRACE(name);
        expect_result(run_vector({name}), "", usage(name), 255);
    }
}

TEST(ProgramName, AMissingOneIsShownAsRtstamp)
{
    SKIP_UNDER_AN_EMULATOR("an emulator always passes a name");
    // A name can be missing in two ways: a vector with no entry at all, and one whose first entry
    // is empty. Both must fall back to the same word.
    expect_result(run_vector({}), "", usage("rtstamp"), 255);
    expect_result(run_vector({""}), "", usage("rtstamp"), 255);
}

// A script whose `enable -f` failed runs the executable in place of the
// builtin: a variable it asked for is then never set, and must not pass
// for set.
TEST(Executable, RefusesTheBuiltinsOption)
{
    // The last two rows would be a valid reading and a valid difference for the builtin, so the
    // refusal may not depend on what follows -v.
    const std::vector<std::string> cases[] = {
        {"rtstamp", "-v"}, {"rtstamp", "-v", "x", "n"}, {"rtstamp", "-v", "x", "d", "1", "0", "2", "0"}};
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(joined(arguments));
        expect_result(run_vector(arguments), "", builtin_option_message, 255);
    }
}

// Where enable -f fails, as the README says, a call with -v runs the
// executable that PATH finds, which refuses it; with none there, bash
// finds no command.
TEST(Executable, WhereEnableFailsACallWithVIsRefusedOrNotFound)
{
    SKIP_UNDER_AN_EMULATOR("bash runs a native rtstamp found on PATH");
    const std::size_t slash = tested_executable.rfind('/');
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is then
    // compared.
    if (tested_executable.substr(slash + 1) != "rtstamp") {
        GTEST_SKIP() << tested_executable << " is not named rtstamp, so PATH cannot find it";
    }
    // The complaint of enable goes to /dev/null, which leaves only the second command's message in
    // standard error. The semicolon lets that command run after the failure, and its status
    // becomes bash's own.
    const std::string script = "enable -f /nowhere/rtstamp rtstamp 2>/dev/null; rtstamp -v x n";
    const std::pair<std::string, run_result> cases[] = {
        {tested_executable.substr(0, slash), {"", builtin_option_message, 255}},
        {"/nowhere", {"", "bash: line 1: rtstamp: command not found\n", 127}},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE("PATH=" + path);
        expect_result(run_program("/bin/bash", {"bash", "-c", script}, output_to::pipe, {"PATH=" + path}),
                      expected.out, expected.err, expected.status);
    }
}

using Dispatch = EveryFrontEnd;
using Reading = EveryFrontEnd;
using Difference = EveryFrontEnd;
using Output = EveryFrontEnd;
// The four suite names are aliases of one fixture, which lets each group of tests report under a
// name of its own. Each needs its own instantiation, because GoogleTest registers no runs for a
// parameterised suite that has none.
INSTANTIATE_TEST_SUITE_P(, Dispatch, testing::ValuesIn(front_ends()), front_end_name);
INSTANTIATE_TEST_SUITE_P(, Reading, testing::ValuesIn(front_ends()), front_end_name);
INSTANTIATE_TEST_SUITE_P(, Difference, testing::ValuesIn(front_ends()), front_end_name);
INSTANTIATE_TEST_SUITE_P(, Output, testing::ValuesIn(front_ends()), front_end_name);

TEST_P(Dispatch, NoCommandWordShowsTheUsageText)
{
    expect_result(run({}), "", usage("rtstamp"), 255);
    // The usage text goes to standard error, so a closed standard output loses nothing and must
    // not change the message.
    expect_result(run({}, output_to::closed), "", usage("rtstamp"), 255);
}

TEST_P(Dispatch, OtherCommandWordsDoNothingAndSucceed)
{
    // These are near misses of "n" and "d": capitals, a leading blank and a leading dash. "-vx" is
    // among them, so only an exact -v may count as the option.
    for (const std::string word : {"", "x", "N", "D", " n", "-n", "-vx", "--", "-V", "0", "help", "--help"}) {
        SCOPED_TRACE("[" + word + "]");
        expect_result(run({word}), "", "", 0);
        // With four valid entries behind it, an unknown word must still not be taken for a
        // difference.
        expect_result(run({word, "1", "0", "2", "0"}), "", "", 0);
    }
}

TEST_P(Dispatch, OnlyTheFirstCharacterCounts)
{
    for (const std::string word : {"n", "now", "nope", "nx"}) {
        SCOPED_TRACE(word);
        expect_reading(run({word}));
    }
    for (const std::string word : {"d", "diff", "dog", "delta"}) {
        SCOPED_TRACE(word);
        expect_result(run({word, "1", "0", "2", "5"}), "1.000000005\n", "", 0);
        // A longer word must also reach the count check: "diff 1" has one entry of the four
        // needed.
        expect_result(run({word, "1"}), "", count_message, 255);
    }
}

TEST_P(Reading, IsOneLineOfSecondsAndNanoseconds)
{
    run_result result = run({"n"});
    expect_reading(result);

    long long seconds = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%lld", &seconds), 1);
    // A clock that counts from boot would need more than fifty years of uptime to pass this bound.
    EXPECT_GT(seconds, 1700000000) << "the real-time clock counts from the Epoch";
}

TEST_P(Reading, IgnoresFurtherArguments)
{
    // The "d" and "n" here would be commands in first place; behind the command word they are
    // ignored like the rest.
    expect_reading(run({"n", "1", "2", "3", "4", "5", "x", "", "-", "d", "n"}));
}

TEST_P(Reading, TwoReadingsGiveASmallNonNegativeDifference)
{
    std::vector<std::string> arguments{"d"};
    for (int reading = 0; reading < 2; ++reading) {
        run_result result = run({"n"});
        // The assertion comes before the cutting below, which relies on a final newline and on a
        // blank between the two numbers. A line "12 34\n" adds the entries "12" and "34".
        ASSERT_TRUE(std::regex_match(result.out, reading_line)) << result.out;
        std::string line = result.out.substr(0, result.out.size() - 1);
        std::size_t blank = line.find(' ');
        arguments.push_back(line.substr(0, blank));
        arguments.push_back(line.substr(blank + 1));
    }
    run_result difference = run(arguments);
    ASSERT_EQ(difference.status, 0) << difference.err;
    // One digit before the point and no minus sign: the second reading may not be earlier than the
    // first, and must follow it by less than ten seconds.
    EXPECT_TRUE(std::regex_match(difference.out, std::regex{"[0-9]\\.[0-9]{9}\n"})) << difference.out;
}

// Each case preloads a clock_gettime into the front end, which fails or
// reads what CLOCK_READING gives.
TEST_P(Reading, IsWhatTheClockGives)
{
    // A static executable reads the real clock whatever is preloaded, so
    // it shows that here, and the dynamic build runs the rows below.
    if (!executable_is_dynamic && GetParam().name == "executable") {
        // The library named here is the one that fails, so a run that did load it would give
        // clock_message instead of a reading.
        run_result reading = run({"n"}, output_to::pipe, {"LD_PRELOAD=" CLOCK_FAILS_LIBRARY});
        EXPECT_TRUE(std::regex_match(reading.out, reading_line)) << reading.out;
        EXPECT_EQ(reading.err, "");
        EXPECT_EQ(reading.status, 0);
        return;
    }
    struct clock_case {
        std::string library;
        std::string reading;  // seconds and nanoseconds, for CLOCK_READS_LIBRARY
        run_result expected;
    };
    const clock_case cases[] = {
        {CLOCK_FAILS_LIBRARY, "", {"", clock_message, 255}},
        // 2200-01-01 lies past 2038-01-19, where a 32-bit time_t ends, and
        // past 2106-02-07, where an unsigned 32-bit count of seconds ends.
        {CLOCK_READS_LIBRARY, "7258118400 5", {"7258118400 5\n", "", 0}},
        // Before the Epoch the seconds are negative, the nanoseconds not:
        // 1960-01-01, and the second before the Epoch.
        {CLOCK_READS_LIBRARY, "-315619200 5", {"-315619200 5\n", "", 0}},
        {CLOCK_READS_LIBRARY, "-1 5", {"-1 5\n", "", 0}},
        // The widest line: the earliest second that 64 bits hold, whose
        // magnitude takes all 64, and its last nanosecond.
        {CLOCK_READS_LIBRARY, "-9223372036854775808 999999999", {"-9223372036854775808 999999999\n", "", 0}},
    };
    // All libraries are looked for before any row runs. The dynamic loader carries on without a
    // preload that it cannot open, so a missing one would otherwise look like a wrong reading.
    for (const clock_case& test : cases) {
        if (access(test.library.c_str(), F_OK) != 0) {
            const std::string tree = test.library.substr(0, test.library.rfind('/'));
            GTEST_SKIP() << test.library << " is missing: its tree, " << tree
                         << ", must be configured with -DBUILD_TESTING=ON to build it";
        }
    }
    for (const clock_case& test : cases) {
        SCOPED_TRACE(test.library + " reading " + test.reading);
        // AddressSanitizer stops a program when its runtime is not first among the loaded
        // libraries, and a preloaded library comes ahead of it. The option turns that check off; a
        // build without the sanitizer ignores it.
        expect_result(run({"n"}, output_to::pipe,
                          {"LD_PRELOAD=" + test.library, "CLOCK_READING=" + test.reading,
                           "ASAN_OPTIONS=verify_asan_link_order=0"}),
                      test.expected.out, test.expected.err, test.expected.status);
    }
}

// The entries stand in command-line order: sec1, nsec1, sec2, nsec2, and perhaps more to be
// ignored. The printed text has no newline; the test adds it.
struct difference_case {
    std::vector<std::string> entries;
    std::string printed;
};

TEST_P(Difference, IsExactWithBorrowCarryAndSign)
{
    // For 1700000000 123456789 and 1700000003 23456789, the seconds differ by 3 and the
    // nanoseconds by -100000000; a borrow makes that 2 and 900000000. At 8388608.999999999
    // neighbouring doubles lie almost 2 ns apart, so double arithmetic would print another last
    // digit. In the widest rows both differences are 2^64 - 1: the nanoseconds alone make
    // 18446744073.709551615 seconds, and the sum of the seconds no longer fits in 64 bits.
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
        // A middle block of zeros, printed in full.
        {{"0", "0", "1000000000", "0"}, "1000000000.000000000"},
        {{"0", "0", "1000000000000000005", "0"}, "1000000000000000005.000000000"},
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
        {"-0000000000000000000009223372036854775808", "-9223372036.854775808"},
        {"\v5", "0.000000005"},
        {"7:", "0.000000007"},
    };
    // Leading white space and one sign are accepted, and conversion ends at the first character
    // that is not a digit: "1e9" gives 1 and "7.9" gives 7. No prefix changes the base, so "0x10"
    // gives 0 and "010" gives ten, not eight.
    for (const auto& [entry, printed] : cases) {
        SCOPED_TRACE("[" + entry + "]");
        expect_result(run({"d", "0", "0", "0", entry}), printed + "\n", "", 0);
    }
}

TEST_P(Difference, TooFewEntriesAreCountedBeforeAnyIsConverted)
{
    // The rows of letters and of empty strings would give input_message if an entry were converted
    // before the count was checked.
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
    // Several rows sit just outside an accepted range: \b and \x0e on either side of tab to
    // carriage return, "/" and ":" on either side of the digits. 18446744073709551616 is 2^64,
    // which wraps to 0 in 64 bits, so a check of the final value alone would miss it. The two rows
    // in braces keep the 5 apart, since a hexadecimal escape in a string would take it in as
    // another digit.
    const std::string bad_entries[] = {
        "x",
        "",
        " ",
        "\t",
        "\n\v\f\r",
        "\b5",
        {'\x0e', '5'},
        {'\xa0', '5'},
        "/5",
        ":5",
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
        "-18446744073709551616",
        "0000000000000000000009223372036854775808",
    };
    for (const std::string& bad : bad_entries) {
        // The other three entries stay valid, so the refusal can come only from the bad one, and
        // each of the four places is seen to be checked.
        for (std::size_t place = 0; place < 4; ++place) {
            std::vector<std::string> arguments{"d", "1", "0", "2", "0"};
            arguments[1 + place] = bad;
            SCOPED_TRACE(joined(arguments));
            expect_result(run(arguments), "", input_message, 255);
        }
    }
}

// The model's line, newline included. Each value passes through its decimal text because the model
// starts from entries as they are typed; any 64-bit value written so is in range, which is what
// the unchecked dereference relies on.
std::string exact_difference(std::int64_t sec1, std::int64_t nsec1, std::int64_t sec2, std::int64_t nsec2)
{
    auto entry = [](std::int64_t value) { return *exact_model::convert(std::to_string(value)); };
    return exact_model::difference_line(entry(sec1), entry(nsec1), entry(sec2), entry(nsec2));
}

// The plain double form, which is exact for readings that are close together.
std::string double_difference(std::int64_t sec1, std::int64_t nsec1, std::int64_t sec2, std::int64_t nsec2)
{
    std::int64_t seconds = sec2 - sec1;
    std::int64_t nanoseconds = nsec2 - nsec1;
    // One step is enough only while the difference lies between -1000000000 and 1999999999, as it
    // does when both nanosecond values are below 1000000000. With -100000000 and 3 seconds, it
    // leaves 900000000 and 2.
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        seconds -= 1;
    } else if (nanoseconds > 999999999) {
        nanoseconds -= 1000000000;
        seconds += 1;
    }
    char line[64];
    // Nine decimals come out right only while the rounding error stays below half a nanosecond,
    // which holds for sums of a magnitude below 2^23 = 8388608 seconds.
    std::snprintf(line, sizeof line, "%.9lf\n",
                  static_cast<double>(nanoseconds) / 1000000000.0 + static_cast<double>(seconds));
    return line;
}

TEST_P(Difference, AgreesWithTheExactModelOnRandomEntries)
{
    // The fixed seed gives every front end the same trials and lets a failing one be repeated.
    std::mt19937_64 random{20261220};
    auto pick = [&](std::uint64_t below) { return random() % below; };
    // Four kinds of number, equally likely: -500000000 to 1499999999, which falls on both sides of
    // the nanosecond range; seconds close to each other; the three values at either end of 64
    // bits; and any 64 bits at all.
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
    // The repeated empty strings are weights: half of the blanks and three in eight of the tails
    // add nothing. No tail starts with a digit, so none changes the value: 7 followed by "e3" is
    // still 7.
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
            // A plus sign goes only before a number without a minus, since "+-5" is refused.
            if (number >= 0 && pick(4) == 0) {
                entry = "+" + entry;
            }
            if (pick(6) == 0) {
                // The zeros go behind a sign, if there is one: "-5" becomes "-0005", where "000-5"
                // would be read as 0.
                entry.insert(entry[0] == '-' || entry[0] == '+' ? 1 : 0, "000");
            }
            arguments.push_back(blanks[pick(std::size(blanks))] + entry + tails[pick(std::size(tails))]);
        }
        bool spoiled = pick(10) == 0;
        if (spoiled) {
            // Setting the top bit makes the number at least 9223372036854775808, and the 9 put
            // before it adds a digit, so the entry is always out of range. The other form is a
            // sign with no digit after it.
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
        // Seconds drawn from a span of 8000000 keep the difference below the 2^23 that the double
        // form needs.
        std::int64_t sec1 = 1700000000 + static_cast<std::int64_t>(pick(8000000));
        std::int64_t sec2 = 1700000000 + static_cast<std::int64_t>(pick(8000000));
        std::int64_t nsec1 = static_cast<std::int64_t>(pick(1000000000));
        std::int64_t nsec2 = static_cast<std::int64_t>(pick(1000000000));
        std::vector<std::string> arguments{"d", std::to_string(sec1), std::to_string(nsec1),
                                           std::to_string(sec2), std::to_string(nsec2)};
        SCOPED_TRACE(joined(arguments));
        std::string expected = double_difference(sec1, nsec1, sec2, nsec2);
        // The two calculations are compared before the tool runs, so a mistake in the model is not
        // reported as one of the tool.
        ASSERT_EQ(expected, exact_difference(sec1, nsec1, sec2, nsec2)) << "the model itself";
        expect_result(run(arguments), expected, "", 0);
    }
}

TEST_P(Output, ALostResultIsAFailure)
{
    // /dev/full can be opened but refuses every write for lack of space; a closed output has no
    // descriptor to write to at all.
    for (output_to output : {output_to::full_device, output_to::closed}) {
        SCOPED_TRACE(output == output_to::closed ? "closed" : "/dev/full");
        expect_result(run({"n"}, output), "", output_message, 255);
        expect_result(run({"d", "1", "0", "2", "0"}, output), "", output_message, 255);
        // Nothing to write, nothing lost.
        expect_result(run({"x"}, output), "", "", 0);
        // Too few entries end the run before there is a line to write, so the count message
        // appears and not the one about output.
        expect_result(run({"d", "1"}, output), "", count_message, 255);
    }
    // The part written stays; the status says that the rest was lost.
    expect_result(run({"d", "1", "0", "2", "0"}, output_to::file_at_its_limit), "1.00", output_message, 255);
    // Unless SIGXFSZ ends the process that writes, as it ends any, which in
    // the builtin's case is the shell.
    expect_result(run({"d", "1", "0", "2", "0"}, output_to::file_at_its_limit_signalled), "1.00", "",
                  -SIGXFSZ);
}

// Scripts run under tight limits too, and no path of the tool's own may
// need more stack than the C library's start-up: glibc's static one fails
// now and then below 16 KiB, even for a program that does nothing.
TEST(Limits, RunsInTheStackOfAProgramThatDoesNothing)
{
    SKIP_UNDER_AN_EMULATOR("an emulator sets up the stack of its own");
    // The text GLIBC_ among the file's bytes tells a glibc build from others, which must manage
    // with 12 KiB.
    const int stack_kib = executable_image.find("GLIBC_") == std::string::npos ? 12 : 16;
    // sh takes the word after the script as $0, here the executable, and the rest as "$@". Because
    // of &&, a limit that cannot be set fails the run instead of leaving it unlimited, and exec
    // makes the status seen the executable's own.
    const std::string limited = "ulimit -s " + std::to_string(stack_kib) + " && exec \"$0\" \"$@\"";
    auto run_limited = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> vector{"sh", "-c", limited, tested_executable};
        vector.insert(vector.end(), arguments.begin(), arguments.end());
        return run_program("/bin/sh", vector, output_to::pipe, {});
    };
    // Linux varies where the stack starts from run to run, so a stack that is barely too small may
    // pass once; repeated rounds make a failure likelier to show.
    for (int round = 0; round < 20; ++round) {
        expect_reading(run_limited({"n"}));
        expect_result(run_limited({"d", "1", "0", "2", "5"}), "1.000000005\n", "", 0);
        expect_result(run_limited({}), "", usage(tested_executable), 255);
    }
}

}  // namespace
