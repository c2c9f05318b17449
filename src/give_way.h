// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_GIVE_WAY_H
#define RTSTAMP_GIVE_WAY_H

#include "rtstamp.h"

// How the bash builtin hands an outcome to the standard streams. A shell
// acts on a signal only once the call returns, so a line that would wait
// for its reader gives way to a signal that the shell must act on, as the
// write of bash's own printf does.

#ifdef __cplusplus
extern "C" {
#endif

// What deliver_giving_way() returns in place of an exit status where the
// line gave way to a signal.
// An enum, C's way to name a constant in a header that C shares, is an
// int in C whatever it holds.
enum { line_gave_way = -1 };  // NOLINT(performance-enum-size)

// Delivers as the executable does, but a line that waits gives way to a
// signal that comes meanwhile, but SIGCHLD and SIGWINCH, which wait until
// the call returns. It then returns line_gave_way, and the caller lets the
// shell act on the signal before it calls report_lost_line().
int deliver_giving_way(const struct outcome* result);

// Reports the output failure of a line that gave way, where its message
// neither waits nor raises SIGPIPE, and returns its exit status.
int report_lost_line(void);

#ifdef __cplusplus
}
#endif

#endif
