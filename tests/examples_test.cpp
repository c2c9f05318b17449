// SPDX-License-Identifier: MIT
// The examples as a script copies them: run in real shells, under set -e,
// with the caller's variables and IFS as a script might have them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

const char* const native_example = "the examples run a native rtstamp";

// A path where no loadable is, so that bash runs the executable, and not
// one that happens to be installed on BASH_LOADABLES_PATH.
const std::string no_builtin = "/nowhere/rtstamp";

// As RTSTAMP, a path where no executable is, so that only the builtin can
// take a reading.
const std::string no_executable = "/nowhere/rtstamp";

struct shell {
    std::string name;
    std::string program;
    std::vector<std::string> words;  // the argument vector before the script
    std::string package;
    std::string builtin = no_builtin;
};

void PrintTo(const shell& tested, std::ostream* stream)
{
    *stream << tested.name;
}

std::vector<shell> shells()
{
    std::vector<shell> all{
        {"dash", "/bin/dash", {"dash"}, "dash"},
        {"bash", "/bin/bash", {"bash"}, "bash"},
        {"busybox_sh", "/bin/busybox", {"busybox", "sh"}, "busybox"},
        {"mksh", "/bin/mksh", {"mksh"}, "mksh"},
        {"ksh93", "/bin/ksh93", {"ksh93"}, "ksh"},
        // As zsh itself, not in sh emulation: it splits no unquoted
        // parameter, and step.sh must not need it to.
        {"zsh", "/bin/zsh", {"zsh"}, "zsh"},
    };
#ifdef RTSTAMP_BUILTIN
    all.push_back({"bash_with_the_builtin", "/bin/bash", {"bash"}, "bash", RTSTAMP_BUILTIN});
#endif
    return all;
}

std::string shell_name(const testing::TestParamInfo<shell>& info)
{
    return info.param.name;
}

std::vector<std::string> environment_for(const std::string& builtin,
                                         const std::string& rtstamp = tested_executable)
{
    return {"RTSTAMP=" + rtstamp, "RTSTAMP_BUILTIN=" + builtin, "PATH=/usr/bin:/bin"};
}

// An rtstamp whose n gives these readings in turn, one a call, and whose d
// is the tested one's: so each step takes a time known beforehand.
class given_readings {
  public:
    explicit given_readings(const std::vector<std::string>& readings)
    {
        char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
        folder = mkdtemp(folder_template);
        std::ofstream listed{folder + "/rtstamp.readings"};
        for (const std::string& reading : readings) {
            listed << reading << '\n';
        }
        std::ofstream{program()} << "#!/bin/sh\n"
                                    "[ \"$1\" = n ] || exec '"
                                 << tested_executable
                                 << "' \"$@\"\n"
                                    "{ IFS= read -r reading && cat >\"$0.rest\"; } <\"$0.readings\" &&\n"
                                    "    mv \"$0.rest\" \"$0.readings\" && printf '%s\\n' \"$reading\"\n";
        chmod(program().c_str(), 0755);
    }
    given_readings(const given_readings&) = delete;
    given_readings& operator=(const given_readings&) = delete;
    ~given_readings()
    {
        for (const char* name : {"/rtstamp", "/rtstamp.readings", "/rtstamp.rest"}) {
            unlink((folder + name).c_str());
        }
        rmdir(folder.c_str());
    }
    std::string program() const
    {
        return folder + "/rtstamp";
    }

  private:
    std::string folder;
};

// Readings 12.034511207 s apart, a step's time where each takes two.
std::vector<std::string> steady_readings(int count)
{
    std::vector<std::string> readings;
    for (long long at = 1797836625092570711LL; count > 0; --count, at += 12034511207LL) {
        readings.push_back(std::to_string(at / 1000000000) + " " + std::to_string(at % 1000000000));
    }
    return readings;
}

// The arguments that run the script text, with these after $0.
std::vector<std::string> script(const std::string& text, std::vector<std::string> arguments = {})
{
    arguments.insert(arguments.begin(), {"-c", text, "test_script"});
    return arguments;
}

class EveryShell : public testing::TestWithParam<shell> {
  protected:
    void SetUp() override
    {
        SKIP_UNDER_AN_EMULATOR(native_example);
        if (access(GetParam().program.c_str(), X_OK) != 0) {
            GTEST_SKIP() << GetParam().program << " is missing: apt-get install " << GetParam().package;
        }
    }

    static run_result run(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> all = environment_for(GetParam().builtin);
        all.insert(all.end(), environment.begin(), environment.end());
        return run_with(arguments, all);
    }

    // Runs the script text with these arguments after $0.
    static run_result run_text(const std::string& text, const std::vector<std::string>& arguments = {})
    {
        return run(script(text, arguments));
    }

    // With an rtstamp that gives these readings. The builtin takes bash's
    // own instead, with no executable to stand in for it unseen.
    static run_result run_with_readings(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& readings)
    {
        if (takes_bashs_readings()) {
            return run_with(arguments, environment_for(GetParam().builtin, no_executable));
        }
        const given_readings given{readings};
        return run_with(arguments, environment_for(no_builtin, given.program()));
    }

    static bool takes_bashs_readings()
    {
        return GetParam().builtin != no_builtin;
    }

    static void expect_printed(const run_result& result, const run_result& expected);

  private:
    static run_result run_with(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
    {
        std::vector<std::string> vector = GetParam().words;
        vector.insert(vector.end(), arguments.begin(), arguments.end());
        return run_program(GetParam().program, vector, output_to::pipe, environment);
    }
};

INSTANTIATE_TEST_SUITE_P(, EveryShell, testing::ValuesIn(shells()), shell_name);

std::string regex_escaped(const std::string& text)
{
    std::string escaped;
    for (char character : text) {
        if (std::strchr("\\^$.|?*+()[]{}", character) != nullptr) {
            escaped += '\\';
        }
        escaped += character;
    }
    return escaped;
}

std::string padded(const std::string& name)
{
    std::string padded = name;
    padded.resize(std::max<std::size_t>(name.size(), 28), ' ');
    return padded;
}

// The line that step prints for a step of this name, as a pattern.
std::string step_line(const std::string& name, int status = 0)
{
    return regex_escaped(padded(name)) + " -?[0-9]+\\.[0-9]{9} s" +
           (status == 0 ? "" : " \\(status " + std::to_string(status) + "\\)") + "\n";
}

// A line of step or step_total as it is printed, with what follows its
// seconds.
std::string printed_line(const std::string& name, const std::string& seconds, const std::string& after = "")
{
    return padded(name) + " " + seconds + " s" + after + "\n";
}

// Of steady readings: one step, three, such as a step around another, and
// seven, the examples' total.
const std::string one_step = "12.034511207";
const std::string three_steps = "36.103533621";
const std::string seven_steps = "84.241578449";

const std::string total_line = "total {23} -?[0-9]+\\.[0-9]{9} s, -?[0-9]+ ms\n";

// Whole milliseconds must be those of the seconds before them, where the
// pattern matches: its groups are the sign, the seconds, their first
// three decimals and the milliseconds.
void expect_consistent_milliseconds(const std::string& out, const std::regex& seconds_then_milliseconds)
{
    std::smatch match;
    if (!std::regex_search(out, match, seconds_then_milliseconds)) {
        return;
    }
    long long milliseconds = std::stoll(match[2]) * 1000 + std::stoll(match[3]);
    std::string expected = std::to_string(milliseconds);
    if (match[1] == "-" && milliseconds != 0) {
        expected = "-" + expected;
    }
    EXPECT_EQ(match[4], expected) << out;
}

void expect_consistent_total(const std::string& out)
{
    expect_consistent_milliseconds(out,
                                   std::regex{"total +(-?)([0-9]+)\\.([0-9]{3})[0-9]{6} s, (-?[0-9]+) ms\n"});
}

// A text of steady readings as a pattern that takes any times in their
// place, seconds and whole milliseconds.
std::string with_any_times(const std::string& text)
{
    std::string pattern = regex_escaped(text);
    auto replace_all = [&](const std::string& given, const std::string& any) {
        for (std::size_t at = 0; (at = pattern.find(given, at)) != std::string::npos; at += any.size()) {
            pattern.replace(at, given.size(), any);
        }
    };
    for (const std::string& seconds : {one_step, three_steps, seven_steps}) {
        std::string milliseconds = seconds;
        milliseconds.erase(milliseconds.find('.'), 1);
        milliseconds.resize(milliseconds.size() - 6);
        replace_all(regex_escaped(seconds), "-?[0-9]+\\.[0-9]{9}");
        replace_all(milliseconds, "-?[0-9]+");
    }
    return pattern;
}

// What a run with given readings printed, exactly; of the builtin, which
// reads bash's own clock, all but the times.
void EveryShell::expect_printed(const run_result& result, const run_result& expected)
{
    if (!takes_bashs_readings()) {
        expect_result(result, expected.out, expected.err, expected.status);
        return;
    }
    EXPECT_TRUE(std::regex_match(result.out, std::regex{with_any_times(expected.out)})) << result.out;
    EXPECT_TRUE(std::regex_match(result.err, std::regex{with_any_times(expected.err)})) << result.err;
    EXPECT_EQ(result.status, expected.status);
    expect_consistent_total(result.out);
    expect_consistent_total(result.err);
}

// A step of an example, and the words of the line of its milliseconds
// that follows it, where one does.
struct example_step {
    std::string name;
    std::string milliseconds;
};

// What each example is run with: nothing more, or a command to time as one
// more step, which may fail.
struct extra_step {
    std::vector<std::string> command;
    std::string name;
    int status;
};

const std::vector<extra_step> extra_steps{
    {{}, "", 0},
    {{"sh", "-c", "exit 0"}, "sh -c exit 0", 0},
    {{"sh", "-c", "sleep 0.01; exit 3"}, "sh -c sleep 0.01; exit 3", 3},
};

// Every step's line, the extra one's with its status, then the total,
// unless a step failed: set -e ends the example there, with its status.
void expect_steps(const run_result& result, const std::string& before, const std::vector<example_step>& steps,
                  const extra_step& extra)
{
    std::string pattern = regex_escaped(before);
    for (const example_step& step : steps) {
        pattern += step_line(step.name);
        if (!step.milliseconds.empty()) {
            const std::string words = regex_escaped(step.milliseconds);
            pattern += words + " -?[0-9]+ ms\n";
            expect_consistent_milliseconds(result.out, std::regex{regex_escaped(step.name) +
                                                                  " +(-?)([0-9]+)\\.([0-9]{3})[0-9]{6} s\n" +
                                                                  words + " (-?[0-9]+) ms\n"});
        }
    }
    if (!extra.command.empty()) {
        pattern += step_line(extra.name, extra.status);
    }
    if (extra.status == 0) {
        pattern += total_line;
    }
    EXPECT_TRUE(std::regex_match(result.out, std::regex{pattern})) << result.out;
    expect_consistent_total(result.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, extra.status);
}

const std::vector<example_step> sh_steps{{"write 4 MiB of zeros", ""},
                                         {"compress them with gzip", "gzip took"},
                                         {"checksum the result", ""},
                                         {"sort 20000 numbers", ""}};

// Its folder goes also where set -e ends it at a failing step.
TEST_P(EveryShell, ShExampleTimesEachStepAFailingOneTooAndTheTotal)
{
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    for (const extra_step& extra : extra_steps) {
        SCOPED_TRACE(joined(extra.command));
        std::vector<std::string> arguments{EXAMPLE_SCRIPT};
        arguments.insert(arguments.end(), extra.command.begin(), extra.command.end());
        expect_steps(run(arguments, {"TMPDIR=" + folder}), "", sh_steps, extra);
        EXPECT_EQ(rmdir(folder.c_str()), 0) << "the example left its folder in " << folder;
        mkdir(folder.c_str(), 0700);
    }
    rmdir(folder.c_str());
}

// Of steady readings, the time of each step, that of one under a redirect
// too, and one's milliseconds, exactly.
TEST_P(EveryShell, ShExamplePrintsTheTimesOfItsReadings)
{
    const std::string out =
        printed_line("write 4 MiB of zeros", one_step) + printed_line("compress them with gzip", one_step) +
        "gzip took 12034 ms\n" + printed_line("checksum the result", one_step) +
        printed_line("sort 20000 numbers", one_step) + printed_line("total", seven_steps, ", 84241 ms");
    expect_printed(run_with_readings({EXAMPLE_SCRIPT}, steady_readings(8)), {out, "", 0});
}

// Names a script may well use itself, which step once took for its own;
// not status, which zsh keeps read-only.
const std::vector<std::string> callers_variables{"name",  "start", "end",     "elapsed", "result", "total",
                                                 "first", "last",  "reading", "ms",      "seconds"};

TEST_P(EveryShell, StepLeavesTheCallersVariablesAloneAndNests)
{
    std::string text = "set -eu\n"
                       "IFS='\n\t'\n"
                       ". \"$1\"\n";
    std::string shown = "mine:";
    std::string values = "mine:";
    for (const std::string& variable : callers_variables) {
        text += variable + "='" + variable + " of mine'\n";
        shown += " [$" + variable + "]";
        values += " [" + variable + " of mine]";
    }
    text += "outer() { step inner true; }\n"
            "step outer outer\n"
            "step_total\n"
            "step fails sh -c 'exit 3' || echo \"status $?\"\n"
            "echo \"" +
            shown + "\"\n";
    run_result result = run_text(text, {EXAMPLE_STEP_LIBRARY});
    const std::string pattern = step_line("inner") + step_line("outer") + total_line + step_line("fails", 3) +
                                "status 3\n" + regex_escaped(values) + "\n";
    EXPECT_TRUE(std::regex_match(result.out, std::regex{pattern})) << result.out;
    expect_consistent_total(result.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// Whole milliseconds from a line of d, exact in any range, where the
// shell's arithmetic would take leading zeros for octal, or overflow 32
// bits in mksh.
TEST_P(EveryShell, StepMsGivesWholeMillisecondsTruncatedTowardZero)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0.000000000", "0"},
        {"0.000999999", "0"},
        {"0.001000000", "1"},
        {"0.089000000", "89"},
        {"0.034511207", "34"},
        {"1.999500000", "1999"},
        {"12.034511207", "12034"},
        {"-0.500000000", "-500"},
        {"-0.000999999", "0"},
        {"-3.080000000", "-3080"},
        {"2147483.647999999", "2147483647"},
        {"2147484.000000000", "2147484000"},
        {"9223372036854775805.000000001", "9223372036854775805000"},
        {"-18446744073709551615.999999999", "-18446744073709551615999"},
    };
    const std::vector<std::string> refused{"",           "12",           "1.5",           "1.0000000001",
                                           ".123456789", "-x.123456789", "1.2.123456789", "--1.123456789",
                                           "1,034511207"};
    std::vector<std::string> lines;
    std::string out;
    std::string err;
    for (const auto& [line, milliseconds] : cases) {
        lines.push_back(line);
        out += milliseconds + "\n";
    }
    for (const std::string& line : refused) {
        lines.push_back(line);
        out += "status 1\n";
        err += "step_ms: not a line of rtstamp d: " + line + "\n";
    }
    lines.insert(lines.begin(), EXAMPLE_STEP_LIBRARY);
    const std::string text = ". \"$1\"\n"
                             "shift\n"
                             "for line in \"$@\"; do step_ms \"$line\" || echo \"status $?\"; done\n";
    expect_result(run_text(text, lines), out, err, 0);
}

// A redirect or a pipe of a call takes what its command prints, and
// leaves step's line where the script's output went when it sourced
// step.sh, or on the descriptor that the script names; step_ms gives the
// last step to end, in milliseconds.
TEST_P(EveryShell, StepsLineGoesWhereTheCallsRedirectDoesNotTakeIt)
{
    struct line_case {
        std::string before;  // the script before it sources step.sh
        std::string after;
        run_result expected;
    };
    const std::string build = printed_line("build", one_step);
    const line_case cases[] = {
        {"", "step build true >/dev/null\n", {build, "", 0}},
        {"",
         "step build sh -c 'echo lost; exit 3' >/dev/null || echo \"status $?\"\n",
         {printed_line("build", one_step, " (status 3)") + "status 3\n", "", 0}},
        {"set -e\n",
         "step build false >/dev/null\necho not reached\n",
         {printed_line("build", one_step, " (status 1)"), "", 1}},
        {"",
         "outer() { step inner true; echo lost; }\nstep outer outer >/dev/null\nstep_ms\n",
         {printed_line("inner", one_step) + printed_line("outer", three_steps) + "36103\n", "", 0}},
        {"",
         "step build true | sed 's/^/piped: /'\nstep build true 7>&1 | sed 's/^/piped: /'\n",
         {build + "piped: " + build, "", 0}},
        {"", "got=$(step build echo hi)\necho \"got $got\"\n", {build + "got hi\n", "", 0}},
        {"", "exec >/dev/null\nstep build true\n", {build, "", 0}},
        {"",
         "STEP_DESCRIPTOR=2\nstep build true >/dev/null\nstep_total\n",
         {"", build + printed_line("total", one_step, ", 12034 ms"), 0}},
        // Named before, the descriptor that step.sh would take is the
        // script's own.
        {"exec 7>/dev/null\nSTEP_DESCRIPTOR=2\n", "step build true\necho mine >&7\n", {"", build, 0}},
        {"exec >&-\n", "STEP_DESCRIPTOR=2\nstep build true\n", {"", build, 0}},
        {"",
         "step one true\nstep two true\nstep_total\nstep_ms\n",
         {printed_line("one", one_step) + printed_line("two", one_step) +
              printed_line("total", three_steps, ", 36103 ms") + "12034\n",
          "", 0}},
        {"", "step_ms || echo \"status $?\"\n", {"status 1\n", "step_ms: no step has ended yet\n", 0}},
    };
    for (const line_case& test : cases) {
        const std::string text = test.before + ". \"$1\"\n" + test.after;
        SCOPED_TRACE(text);
        expect_printed(run_with_readings(script(text, {EXAMPLE_STEP_LIBRARY}), steady_readings(8)),
                       test.expected);
    }
}

// Of more digits, the descriptor would end a dash script at its first line,
// and a word would be a file that bash, busybox and zsh write the line to,
// here in a folder of the test's own; "-" would close the descriptor.
TEST_P(EveryShell, StepAndStepTotalRefuseADescriptorOtherThanOneDigit)
{
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string text = ". \"$1\"\n"
                             "cd \"$2\"\n"
                             "STEP_DESCRIPTOR=$3\n"
                             "step build true || echo \"status $?\"\n"
                             "step_total || echo \"status $?\"\n"
                             "set -e\n"
                             "step build true\n"
                             "echo not reached\n";
    for (const std::string descriptor : {"10", "07", "out", "-", " 2", "2x"}) {
        SCOPED_TRACE("STEP_DESCRIPTOR=" + descriptor);
        const std::string refused = ": STEP_DESCRIPTOR is not one digit: " + descriptor + "\n";
        expect_result(
            run_with_readings(script(text, {EXAMPLE_STEP_LIBRARY, folder, descriptor}), steady_readings(8)),
            "status 1\nstatus 1\n", "step" + refused + "step_total" + refused + "step" + refused, 1);
        EXPECT_NE(unlink((folder + "/" + descriptor).c_str()), 0) << "a line went to a file of that name";
    }
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "a line went to a file in " << folder;
}

// A step's milliseconds, as step_ms gives them after it, in any range.
TEST_P(EveryShell, StepMsGivesTheLastStepsMillisecondsInAnyRange)
{
    if (takes_bashs_readings()) {
        GTEST_SKIP() << "the builtin reads bash's own clock, where no range can be given; the bash row "
                        "times these ranges through the executable";
    }
    struct step_case {
        std::string start;
        std::string end;
        std::string seconds;
        std::string milliseconds;
    };
    const step_case cases[] = {
        {"1797836625 92570711", "1797836637 127081918", "12.034511207", "12034"},
        {"1797836625 92570711", "1797836625 93570710", "0.000999999", "0"},
        {"1797836625 500000000", "1797836625 0", "-0.500000000", "-500"},
        {"0 0", "2147484 0", "2147484.000000000", "2147484000"},
        {"-9223372036854775808 0", "9223372036854775807 999999999", "18446744073709551615.999999999",
         "18446744073709551615999"},
    };
    const std::string text = ". \"$1\"\n"
                             "step one true >/dev/null\n"
                             "step_ms\n"
                             "step_total\n";
    for (const step_case& test : cases) {
        SCOPED_TRACE(test.start + " to " + test.end);
        expect_result(run_with_readings(script(text, {EXAMPLE_STEP_LIBRARY}), {test.start, test.end}),
                      printed_line("one", test.seconds) + test.milliseconds + "\n" +
                          printed_line("total", test.seconds, ", " + test.milliseconds + " ms"),
                      "", 0);
    }
}

// The form that the documents show works quoted, whatever IFS holds; the
// unquoted one then fails, which shows that IFS took effect.
TEST_P(EveryShell, QuotedReadingsSplitByParameterExpansionUnderAStrictIFS)
{
    const std::string text = "IFS='\n\t'\n"
                             "rtstamp() { \"$RTSTAMP\" \"$@\"; }\n"
                             "start=$(rtstamp n)\n"
                             "end=$(rtstamp n)\n"
                             "rtstamp " +
                             quoted_difference +
                             "\n"
                             "rtstamp d $start $end || echo \"unquoted: status $?\"\n";
    run_result result = run_text(text);
    EXPECT_TRUE(std::regex_match(result.out, std::regex{"[0-9]+\\.[0-9]{9}\nunquoted: status 255\n"}))
        << result.out;
    EXPECT_EQ(result.err, count_message);
    EXPECT_EQ(result.status, 0);
}

// The README's padding of a reading's nanoseconds, which have no leading
// zeros, to the nine digits after a point, in every shell.
TEST_P(EveryShell, PrintfPadsTheNanosecondsAsTheReadmeShows)
{
    const std::string padding = "printf '%s.%09d\\n' \"${start% *}\" \"${start#* }\"";
    EXPECT_NE(read_all(open(README_FILE, O_RDONLY)).find("`" + padding + "`"), std::string::npos) << padding;
    const std::pair<std::string, std::string> cases[] = {
        {"1797836625 92570711", "1797836625.092570711"},
        {"1797836625 0", "1797836625.000000000"},
        {"1797836625 999999999", "1797836625.999999999"},
        {"-315619200 5", "-315619200.000000005"},
    };
    for (const auto& [reading, padded] : cases) {
        SCOPED_TRACE(reading);
        expect_result(run_text("start=$1\n" + padding + "\n", {reading}), padded + "\n", "", 0);
    }
}

const std::vector<example_step> bash_steps{{"count to 10000 in bash", ""},
                                           {"print this script", ""},
                                           {"start a subshell", ""},
                                           {"sleep 10 ms", "the sleep took"}};

// The bash example takes its readings with the builtin where bash can load
// it, and with the executable where it cannot.
TEST(BashExample, TimesEachStepAFailingOneTooAndTheTotalEitherWay)
{
    SKIP_UNDER_AN_EMULATOR(native_example);
    std::vector<std::pair<std::string, std::string>> ways{{no_builtin, "executable"}};
#ifdef RTSTAMP_BUILTIN
    ways.emplace_back(RTSTAMP_BUILTIN, "builtin");
#endif
    for (const auto& [loadable, used] : ways) {
        for (const extra_step& extra : extra_steps) {
            SCOPED_TRACE(used + ", " + joined(extra.command));
            std::vector<std::string> arguments{"bash", EXAMPLE_BASH_SCRIPT};
            arguments.insert(arguments.end(), extra.command.begin(), extra.command.end());
            run_result result =
                run_program("/bin/bash", arguments, output_to::pipe, environment_for(loadable));
            expect_steps(result, "readings by the rtstamp " + used + "\n", bash_steps, extra);
        }
    }
}

TEST(BashExample, PrintsTheTimesOfItsReadings)
{
    SKIP_UNDER_AN_EMULATOR(native_example);
    const given_readings given{steady_readings(8)};
    const std::string out =
        "readings by the rtstamp executable\n" + printed_line("count to 10000 in bash", one_step) +
        printed_line("print this script", one_step) + printed_line("start a subshell", one_step) +
        printed_line("sleep 10 ms", one_step) + "the sleep took 12034 ms\n" +
        printed_line("total", seven_steps, ", 84241 ms");
    expect_result(run_program("/bin/bash", {"bash", EXAMPLE_BASH_SCRIPT}, output_to::pipe,
                              environment_for(no_builtin, given.program())),
                  out, "", 0);
}

// Debian's sh, the strictest shell the example is written for.
const char* const dash = "/bin/dash";

#define SKIP_WITHOUT_DASH()                                                                                  \
    do {                                                                                                     \
        if (access(dash, X_OK) != 0) {                                                                       \
            GTEST_SKIP() << dash << " is missing: apt-get install dash";                                     \
        }                                                                                                    \
    } while (false)

// dash runs no EXIT trap when a signal ends it: the example must still
// remove its folder, and end by the same signal.
TEST(ShExample, CleansUpAfterASignalUnderDash)
{
    SKIP_UNDER_AN_EMULATOR(native_example);
    SKIP_WITHOUT_DASH();
    char folder_template[] = "/tmp/rtstamp_test.XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    // What the example has made in the folder: the folders of its own.
    auto made = [&] {
        std::vector<std::string> names;
        DIR* directory = opendir(folder.c_str());
        while (const dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.') {
                names.push_back(folder + "/" + entry->d_name);
            }
        }
        closedir(directory);
        return names;
    };
    auto is_empty = [&] { return made().empty(); };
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
            std::vector<std::string> environment = environment_for(no_builtin);
            environment.push_back("TMPDIR=" + folder);
            exec_program(dash, {"dash", EXAMPLE_SCRIPT}, environment);
        }
        // Once its first step has written into its folder, the script is
        // at work.
        ASSERT_TRUE(comes_true(has_begun_work)) << "the example wrote nothing into a folder of its own";
        kill(child, signal_number);
        int wait_status = 0;
        waitpid(child, &wait_status, 0);
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) << wait_status;
        EXPECT_TRUE(is_empty()) << "the example left its folder in " << folder;
    }
    rmdir(folder.c_str());
}

// An install lays the examples where the README's links point from the
// installed README, and step.sh outside the documentation, where scripts
// source it; each example finds it there, also run by a bare name from its
// own folder. It installs under a DESTDIR in the test's own folder, as an
// absolute directory would otherwise go into the live system.
TEST(Examples, InstallBesideTheReadmeAndRunThere)
{
    SKIP_UNDER_AN_EMULATOR(native_example);
    SKIP_WITHOUT_DASH();
    char stage_template[] = "/tmp/rtstamp_install.XXXXXX";
    const std::string stage = mkdtemp(stage_template);
    for (const char* component : {"examples", "library"}) {
        run_result installed =
            run_program(CMAKE_PROGRAM, {"cmake", "--install", BUILD_FOLDER, "--component", component},
                        output_to::pipe, {"PATH=/usr/bin:/bin", "DESTDIR=" + stage});
        EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    const std::string folder = stage + DOC_FOLDER "/examples";
    run_result listed = run_program("/usr/bin/find", {"find", stage, "-type", "f"}, output_to::pipe, {});
    std::vector<std::string> files;
    for (std::size_t start = 0; start < listed.out.size();) {
        std::size_t end = listed.out.find('\n', start);
        files.push_back(listed.out.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> expected{folder + "/time_steps.bash", folder + "/time_steps.sh",
                                      stage + LIBRARY_FOLDER "/step.sh"};
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    run_result shown =
        run_program("/bin/sh", {"sh", "-c", "cd \"$1\" && exec dash time_steps.sh", "sh", folder},
                    output_to::pipe, environment_for(no_builtin));
    expect_steps(shown, "", sh_steps, extra_steps.front());
    run_result bash_shown = run_program("/bin/bash", {"bash", folder + "/time_steps.bash"}, output_to::pipe,
                                        environment_for(no_builtin));
    EXPECT_EQ(bash_shown.status, 0) << bash_shown.err;
    run_program("/bin/rm", {"rm", "-r", stage}, output_to::pipe, {});
}

}  // namespace
