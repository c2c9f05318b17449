// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_COMMANDS_H
#define RTSTAMP_COMMANDS_H

#include "rtstamp.h"

// The two commands behind the dispatch in rtstamp.cpp.

outcome clock_reading();
// `entries` holds what follows the command word.
outcome time_difference(int entry_count, const char* const entries[]);

#endif
