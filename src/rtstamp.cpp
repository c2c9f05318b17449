// SPDX-License-Identifier: MIT
// The dispatch, the usage text and the outcomes: the part of the tool that
// every front end shares with the two commands.

#include <string.h>

#include "commands.h"

namespace {

constexpr int error_status = 255;

iovec piece(const char* text)
{
    return {const_cast<char*>(text), strlen(text)};
}

outcome usage(const char* program_name)
{
    outcome result{};
    result.status = error_status;
    result.message[0] = piece("usage: ");
    result.message[1] = piece(program_name);
    result.message[2] = piece(" n\n"
                              "               Prints real time clock (secs, nsecs)\n"
                              "       ");
    result.message[3] = piece(program_name);
    result.message[4] = piece(" d [sec1] [nsec1] [sec2] [nsec2]\n"
                              "               Prints difference (t2-t1) of two times\n");
    result.message_pieces = 5;
    return result;
}

}  // namespace

outcome rtstamp(int argc, const char* const argv[])
{
    if (argc < 2) {
        // Linux hands an empty argument vector over as a single empty
        // name; either way there is no name to show.
        return usage(argc < 1 || argv[0][0] == '\0' ? "rtstamp" : argv[0]);
    }
    switch (argv[1][0]) {
    case 'n':
        return clock_reading();
    case 'd':
        return time_difference(argc - 2, argv + 2);
    default:
        return {};
    }
}

outcome output_failure()
{
    return failure("Output could not be written.\n");
}

outcome variable_needs_builtin()
{
    return failure("Option -v works only in the bash builtin: enable -f rtstamp rtstamp\n");
}

outcome success(const char* start, const char* end)
{
    outcome result{};
    result.line_length = static_cast<size_t>(end - start);
    memcpy(result.line, start, result.line_length);
    return result;
}

outcome failure(const char* message)
{
    outcome result{};
    result.status = error_status;
    result.message[0] = piece(message);
    result.message_pieces = 1;
    return result;
}

char* write_decimal(char* end, unsigned long long value, int minimum_digits)
{
    int written = 0;
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
        ++written;
    } while (value != 0 || written < minimum_digits);
    return end;
}
