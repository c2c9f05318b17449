// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_DELIVER_H
#define RTSTAMP_DELIVER_H

#include <stdbool.h>

#include "rtstamp.h"

#ifdef __cplusplus
extern "C" {
#endif

// What deliver() returns in place of an exit status where the line gave
// way to a signal.
// An enum, C's way to name a constant in a header that C shares, is an
// int in C whatever it holds.
enum { line_gave_way = -1 };  // NOLINT(performance-enum-size)

// Writes the result line to standard output and the message to standard
// error, and returns the exit status. A line that does not get out whole
// becomes the output failure: a script must not take a lost or cut result
// for a good one.
//
// With no `signal_pending`, as in a process whose signals keep their
// default actions, a write waits for as long as it must. With it, as in a
// shell that acts on a signal only once a call returns, the line gives way
// to any signal that interrupts its wait, and to one already pending
// where the write would have to wait: deliver() then returns
// line_gave_way, having written nothing, and the caller lets the shell act
// on the signal before it calls report_lost_line(). `signal_pending` says
// whether a signal that the shell must act on is pending.
int deliver(const struct outcome* result, bool (*signal_pending)(void));

// Reports the output failure of a line that gave way, where its message
// neither waits nor raises SIGPIPE, and returns its exit status.
int report_lost_line(void);

#ifdef __cplusplus
}
#endif

#endif
