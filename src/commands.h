#ifndef RTSTAMP_COMMANDS_H
#define RTSTAMP_COMMANDS_H

// The commands that main dispatches to. Each takes the whole argument
// vector and returns the exit status: 0, or -1 for an error it has
// already reported on standard error.

int clock_reading(int argc, char* argv[]);
int time_difference(int argc, char* argv[]);

#endif
