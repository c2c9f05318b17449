// SPDX-License-Identifier: MIT
// The dispatch and the usage text: how an argument vector becomes one of
// the two commands.

#include "internal.h"

namespace {

outcome usage(const char* program_name)
{
    const char* const pieces[] = {"usage: ", program_name,
                                  " n\n"
                                  "               Prints real time clock (secs, nsecs)\n"
                                  "       ",
                                  program_name,
                                  " d [sec1] [nsec1] [sec2] [nsec2]\n"
                                  "               Prints difference (t2-t1) of two times\n"};
    static_assert(sizeof pieces / sizeof pieces[0] == most_message_pieces,
                  "a message holds exactly the usage text's pieces");
    outcome result{};
    result.status = error_status;
    for (const char* piece : pieces) {
        result.message[result.message_pieces++] = message_piece(piece);
    }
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
