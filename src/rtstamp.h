// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_H
#define RTSTAMP_H

#include <sys/uio.h>

#include <stddef.h>

// The face of the core: rtstamp.cpp, the two commands behind commands.h,
// and outcome.cpp. The core includes only the C library's headers, never
// C++'s: the executable compiles it against musl's. The face is C as well,
// for the bash builtin, which is C because bash's headers are.

#ifdef __cplusplus
extern "C" {
#endif

// Sizes for C and C++ alike, so constants of an enum, which are ints.
enum {  // NOLINT(performance-enum-size): C's constants are ints
    // The longest result line, d's at the extremes of its entries:
    // "-18446744092156295688.709551615\n". time_difference.cpp checks it.
    longest_line = 32,
    // The usage text's pieces, the most of any message: three literals
    // around the program name twice. rtstamp.cpp checks it.
    most_message_pieces = 5
};

// What one run prints and how it ends, worked out by the core for a front
// end to deliver. At most one of the two texts is set.
struct outcome {
    int status;  // the exit status: 0, or 255 for an error
    // The result line for standard output, newline included.
    char line[longest_line];
    size_t line_length;  // 0: nothing for standard output
    // Fixed text for standard error, in pieces because the usage text
    // names the program twice; each points at a literal or into argv.
    struct iovec message[most_message_pieces];
    int message_pieces;
};

// The whole behaviour of the tool for one argument vector, entry 0 the
// name it was started under. Reads the clock for `n`; writes nothing.
struct outcome rtstamp(int argc, const char* const argv[]);

#ifdef __cplusplus
}
#endif

#endif
