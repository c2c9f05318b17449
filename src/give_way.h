// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_GIVE_WAY_H
#define RTSTAMP_GIVE_WAY_H

#include "rtstamp.h"

// The bash builtin's delivery: a shell acts on a signal only once the call
// returns, so a line that waits for its reader gives way to one, as the
// write of bash's own printf does.

#ifdef __cplusplus
extern "C" {
#endif

// In place of an exit status: the caller lets the shell act on the signal
// before it calls report_lost_line().
enum { line_gave_way = -1 };  // NOLINT(performance-enum-size): C's constants are ints

// Delivers as the executable does, but where the line waits, gives way to
// any signal that comes meanwhile but SIGCHLD and SIGWINCH.
int deliver_giving_way(const struct outcome* result);

// The output failure of a line that gave way, whose message neither waits
// nor raises SIGPIPE.
int report_lost_line(void);

#ifdef __cplusplus
}
#endif

#endif
