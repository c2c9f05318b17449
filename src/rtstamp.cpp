// SPDX-License-Identifier: MIT
// The dispatch and the usage text: how an argument vector becomes one of
// the two commands.

#include "commands.h"
#include "outcome.h"

namespace {

outcome usage(const char* program_name)
{
    outcome result{};
    result.status = error_status;
    result.message[0] = message_piece("usage: ");
    result.message[1] = message_piece(program_name);
    result.message[2] = message_piece(" n\n"
                                      "               Prints real time clock (secs, nsecs)\n"
                                      "       ");
    result.message[3] = message_piece(program_name);
    result.message[4] = message_piece(" d [sec1] [nsec1] [sec2] [nsec2]\n"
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
