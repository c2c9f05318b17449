// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_OUTPUT_H
#define RTSTAMP_OUTPUT_H

#include <stdbool.h>

#include "rtstamp.h"

#ifdef __cplusplus
extern "C" {
#endif

// How a shell that runs the tool as a builtin has its signals acted on
// while the line waits for a reader: a shell acts on a signal only once a
// call returns, so a write that blocks must give way to it.
struct signal_handling {
    // Whether a signal that the shell must act on is already waiting.
    bool (*signal_waiting)(void);
    // Lets the shell act on an interrupt or a signal that ends it, before
    // anything more is written; returns where there is neither.
    void (*act_on_signal)(void);
};

// Writes the result line to standard output and the message to standard
// error, and returns the exit status. A line that does not get out whole
// becomes the output failure: a script must not take a lost or cut result
// for a good one.
//
// With no `signals`, as in a process whose signals keep their default
// actions, an interrupted write goes on. With them, the line gives way to
// any signal that interrupts its write, and to a waiting one where the
// write would block; the shell then acts on it, and the failure's message
// is written only where that neither blocks nor raises SIGPIPE.
int deliver(const struct outcome* result, const struct signal_handling* signals);

#ifdef __cplusplus
}
#endif

#endif
