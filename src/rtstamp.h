// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_H
#define RTSTAMP_H

#include <sys/uio.h>

#include <stddef.h>

// The core's face, in C for the bash builtin, which is C because bash's
// headers are.

#ifdef __cplusplus
extern "C" {
#endif

// An enum's constants, as C has no other for an array's size in a header.
enum {  // NOLINT(performance-enum-size): C's constants are ints
    // d's line at the extremes of its entries, which time_difference.cpp
    // checks: "-18446744092156295688.709551615\n".
    longest_line = 32,
    // The usage text, which names the program twice; rtstamp.cpp checks it.
    most_message_pieces = 5
};

// What one run prints and how it ends, for a front end to deliver: a line
// for standard output, or a message for standard error, in pieces that
// point at literals or into argv.
struct outcome {
    int status;
    char line[longest_line];
    size_t line_length;
    struct iovec message[most_message_pieces];
    int message_pieces;
};

// The whole behaviour of the tool for one argument vector. Reads the clock
// for `n`; writes nothing.
struct outcome rtstamp(int argc, const char* const argv[]);

#ifdef __cplusplus
}
#endif

#endif
