// SPDX-License-Identifier: MIT
// What the manual shows must be what the tool does; examples_test.cpp
// runs the examples.

#include <fcntl.h>

#include <algorithm>
#include <regex>
#include <string>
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

    // Quoted so, the readings reach d whatever IFS holds, in zsh as well.
    for (const std::string& form :
         {"\nrtstamp " + quoted_difference + "\n", " -v elapsed " + quoted_difference + "\n"}) {
        EXPECT_NE(page.find(form), std::string::npos) << form;
    }
    EXPECT_EQ(page.find("d $start $end"), std::string::npos) << "readings passed unquoted";

    EXPECT_NE(page.find(usage("rtstamp")), std::string::npos) << "the usage text, verbatim";
    for (std::string message :
         {count_message, input_message, output_message, builtin_option_message, clock_message}) {
        message.pop_back();
        EXPECT_NE(page.find(".It " + message + "\n"), std::string::npos) << message;
    }
}

}  // namespace
