// SPDX-License-Identifier: MIT
// Drives the core in-process with argument vectors made from the input,
// split at NUL bytes, and checks its outcome against a model of its own:
// the exit status, the message, the form of a reading, and the exact
// value of a difference read back from the result line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../src/rtstamp.h"
#include "../tests/exact_model.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& out)
{
    std::fprintf(stderr, "rtstamp_fuzz: %s; printed [%s]\n", what, out.c_str());
    std::abort();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads an unsigned decimal without leading zeros (bar a lone 0) off `text`.
bool read_number(const std::string& text, std::size_t* at, std::size_t max_digits)
{
    std::size_t start = *at;
    while (*at < text.size() && is_digit(text[*at])) {
        ++*at;
    }
    std::size_t digits = *at - start;
    return digits >= 1 && digits <= max_digits && (digits == 1 || text[start] != '0');
}

void check_reading(const std::string& out)
{
    std::size_t at = 0;
    if (!read_number(out, &at, 19) || at >= out.size() || out[at++] != ' ' || !read_number(out, &at, 9) ||
        out.substr(at) != "\n") {
        fail("a reading is not two integers on one line", out);
    }
}

std::string message_of(const outcome& result)
{
    std::string message;
    for (int piece = 0; piece < result.message_pieces; ++piece) {
        message.append(static_cast<const char*>(result.message[piece].iov_base),
                       result.message[piece].iov_len);
    }
    return message;
}

// What `d` must print for these arguments, or the message it must give.
void expect_difference(const std::vector<std::string>& arguments, std::string* line, std::string* message)
{
    if (arguments.size() < 6) {
        *message = "Invalid number of inputs for time stamp difference.\n";
        return;
    }
    std::optional<exact_model::decimal> entry[4];
    for (std::size_t place = 0; place < 4; ++place) {
        entry[place] = exact_model::convert(arguments[2 + place]);
        if (!entry[place]) {
            *message = "Invalid time stamp input.\n";
            return;
        }
    }
    *line = exact_model::difference_line(*entry[0], *entry[1], *entry[2], *entry[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A first byte of 0xff stands for an argument vector without even a
    // program name.
    bool without_name = size > 0 && data[0] == 0xff;
    std::vector<std::string> arguments;
    if (!without_name) {
        arguments.emplace_back("rtstamp");
    }
    std::string input(reinterpret_cast<const char*>(data) + (without_name ? 1 : 0),
                      size - (without_name ? 1 : 0));
    // Every NUL ends an argument; what follows the last one is one more.
    for (std::size_t start = 0; !input.empty();) {
        std::size_t end = input.find('\0', start);
        arguments.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());

    outcome result = rtstamp(argc, argv.data());
    std::string out(result.line, result.line_length);

    std::string message = message_of(result);
    if ((result.status == 0) != message.empty()) {
        fail("a message without an error, or an error without one", out + message);
    }
    char command = argc >= 2 ? argv[1][0] : '\0';
    if (argc < 2) {
        if (result.status != 255 || !out.empty() || message.rfind("usage: ", 0) != 0) {
            fail("no command word did not give the usage text", out + message);
        }
    } else if (command == 'n') {
        if (result.status == 0) {
            check_reading(out);
        } else if (message != "Real time clock could not be read.\n") {
            fail("a reading failed but not on the clock", message);
        }
    } else if (command == 'd') {
        std::string line;
        std::string expected_message;
        expect_difference(arguments, &line, &expected_message);
        if (out != line || message != expected_message || result.status != (line.empty() ? 255 : 0)) {
            fail(("a difference is not " + line + expected_message).c_str(), out + message);
        }
    } else if (!out.empty() || result.status != 0) {
        fail("an unknown command word did something", out + message);
    }
    return 0;
}
