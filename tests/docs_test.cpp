// SPDX-License-Identifier: MIT
// What the manual and the examples show must be what the tool does.

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The manual must say only what the tool does: its examples print what it
// says they print, and its diagnostics are the tool's own words.
TEST(ManPage, ExamplesAndDiagnosticsAreTheToolsOwn)
{
    const std::string page = read_all(open(MAN_PAGE, O_RDONLY));
    ASSERT_FALSE(page.empty()) << MAN_PAGE;

    const std::regex example{"\\$ rtstamp ([^\n]*)\n([^\n]*)\n"};
    std::size_t checked = 0;
    for (std::sregex_iterator match{page.begin(), page.end(), example}, end; match != end;
         ++match, ++checked) {
        const auto at = static_cast<std::size_t>(match->position());
        EXPECT_TRUE(at == 0 || page[at - 1] == '\n') << "an example within a line: " << match->str();
        std::vector<std::string> arguments;
        std::string words = (*match)[1];
        for (std::size_t start = 0; start < words.size();) {
            std::size_t blank = std::min(words.find(' ', start), words.size());
            arguments.push_back(words.substr(start, blank - start));
            start = blank + 1;
        }
        std::string printed = std::string{(*match)[2]} + "\n";
        SCOPED_TRACE(joined(arguments));
        arguments.insert(arguments.begin(), "rtstamp");
        run_result result = run_vector(arguments);
        if (arguments[1] == "n") {
            EXPECT_TRUE(std::regex_match(printed, reading_line)) << printed;
            expect_reading(result);
        } else {
            expect_result(result, printed, "", 0);
        }
    }
    // However many examples the page has, each command line it shows must
    // be one that was checked above.
    const std::string prompt = "$ rtstamp ";
    std::size_t shown = page.compare(0, prompt.size(), prompt) == 0 ? 1 : 0;
    for (std::size_t at = page.find("\n" + prompt); at != std::string::npos;
         at = page.find("\n" + prompt, at + 1)) {
        ++shown;
    }
    EXPECT_GT(checked, 0U) << "no example found in " << MAN_PAGE;
    EXPECT_EQ(checked, shown) << "a line that starts with \"" << prompt
                              << "\" is no example that was checked";

    EXPECT_NE(page.find(usage("rtstamp")), std::string::npos) << "the usage text, verbatim";
    for (std::string message :
         {count_message, input_message, output_message, builtin_option_message, clock_message}) {
        message.pop_back();
        EXPECT_NE(page.find(".It " + message + "\n"), std::string::npos) << message;
    }
}

// Debian's sh, the strictest shell the example is written for.
const char* const dash = "/bin/dash";

#define SKIP_WITHOUT_DASH()                                                                                  \
    do {                                                                                                     \
        if (access(dash, X_OK) != 0) {                                                                       \
            GTEST_SKIP() << dash << " is missing: apt-get install dash";                                     \
        }                                                                                                    \
    } while (false)

const char* const native_example = "the example runs a native rtstamp";

const std::regex step_lines{"(.{28} [0-9]+\\.[0-9]{9} s\n){4}"};

TEST(Example, TimesEachStepUnderDash)
{
    SKIP_UNDER_AN_EMULATOR(native_example);
    SKIP_WITHOUT_DASH();
    run_result result = run_program(dash, {"dash", EXAMPLE_SCRIPT}, output_to::pipe,
                                    {"RTSTAMP=" + binary, "PATH=/usr/bin:/bin"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(std::regex_match(result.out, step_lines)) << result.out;
}

// dash runs no EXIT trap when a signal ends it: the example must still
// remove its folder, and end by the same signal.
TEST(Example, CleansUpAfterASignalUnderDash)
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
            exec_program(dash, {"dash", EXAMPLE_SCRIPT},
                         {"TMPDIR=" + folder, "RTSTAMP=" + binary, "PATH=/usr/bin:/bin"});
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

// The bash example takes its readings with the builtin where bash can load
// it, and with the executable where it cannot.
TEST(Example, TimesShortStepsInBashEitherWay)
{
    SKIP_UNDER_AN_EMULATOR(native_example);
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
        const std::string first_line = "readings by the rtstamp " + used + "\n";
        ASSERT_EQ(result.out.substr(0, first_line.size()), first_line) << result.out;
        EXPECT_TRUE(std::regex_match(result.out.substr(first_line.size()), step_lines)) << result.out;
    }
}

}  // namespace
