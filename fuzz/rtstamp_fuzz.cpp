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

namespace {

__extension__ typedef __int128 wide;
__extension__ typedef unsigned __int128 unsigned_wide;

[[noreturn]] void fail(const char* what, const std::string& out)
{
    std::fprintf(stderr, "rtstamp_fuzz: %s; printed [%s]\n", what, out.c_str());
    std::abort();
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "%ld" in base 10, with anything outside 64 bits refused.
bool model_convert(const char* entry, std::int64_t* value)
{
    while (is_space(*entry)) {
        ++entry;
    }
    bool negative = *entry == '-';
    if (*entry == '-' || *entry == '+') {
        ++entry;
    }
    if (!is_digit(*entry)) {
        return false;
    }
    unsigned_wide magnitude = 0;
    for (; is_digit(*entry); ++entry) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*entry - '0');
        if (magnitude > (unsigned_wide{1} << 63)) {
            return false;
        }
    }
    if (!negative && magnitude == (unsigned_wide{1} << 63)) {
        return false;
    }
    *value =
        static_cast<std::int64_t>(negative ? -static_cast<wide>(magnitude) : static_cast<wide>(magnitude));
    return true;
}

// Reads an unsigned decimal without leading zeros (bar a lone 0) off `text`.
bool read_number(const std::string& text, std::size_t* at, std::size_t max_digits, unsigned_wide* value)
{
    std::size_t start = *at;
    *value = 0;
    while (*at < text.size() && is_digit(text[*at])) {
        *value = *value * 10 + static_cast<unsigned>(text[*at] - '0');
        ++*at;
    }
    std::size_t digits = *at - start;
    return digits >= 1 && digits <= max_digits && (digits == 1 || text[start] != '0');
}

void check_reading(const std::string& out)
{
    std::size_t at = 0;
    unsigned_wide seconds = 0;
    unsigned_wide nanoseconds = 0;
    if (!read_number(out, &at, 19, &seconds) || at >= out.size() || out[at++] != ' ' ||
        !read_number(out, &at, 9, &nanoseconds) || out.substr(at) != "\n") {
        fail("a reading is not two integers on one line", out);
    }
}

void check_difference(const std::string& out, wide expected)
{
    bool negative = !out.empty() && out[0] == '-';
    std::size_t at = negative ? 1 : 0;
    unsigned_wide seconds = 0;
    if (!read_number(out, &at, 21, &seconds) || out.size() != at + 11 || out[at] != '.' ||
        out.back() != '\n') {
        fail("a difference is not in the form of %.9lf", out);
    }
    unsigned_wide fraction = 0;
    for (std::size_t digit = at + 1; digit < at + 10; ++digit) {
        if (!is_digit(out[digit])) {
            fail("a difference is not in the form of %.9lf", out);
        }
        fraction = fraction * 10 + static_cast<unsigned>(out[digit] - '0');
    }
    unsigned_wide magnitude = seconds * 1000000000 + fraction;
    if ((negative && magnitude == 0) ||
        (negative ? -static_cast<wide>(magnitude) : static_cast<wide>(magnitude)) != expected) {
        fail("a difference is not the exact t2 - t1", out);
    }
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
    int status = result.status;
    if ((status == 0) != (result.message_pieces == 0)) {
        fail("a message without an error, or an error without one", out);
    }

    char command = argc >= 2 ? argv[1][0] : '\0';
    std::int64_t entry[4] = {};
    bool converted = argc >= 6 && model_convert(argv[2], &entry[0]) && model_convert(argv[3], &entry[1]) &&
                     model_convert(argv[4], &entry[2]) && model_convert(argv[5], &entry[3]);
    if (argc < 2 || (command == 'd' && !converted)) {
        if (status != 255 || !out.empty()) {
            fail("an error did not end in 255 with nothing printed", out);
        }
    } else if (status != 0) {
        fail("a run that should succeed did not", out);
    } else if (command == 'n') {
        check_reading(out);
    } else if (command == 'd') {
        check_difference(out, (wide{entry[2]} - entry[0]) * 1000000000 + (wide{entry[3]} - entry[1]));
    } else if (!out.empty()) {
        fail("an unknown command word printed something", out);
    }
    return 0;
}
