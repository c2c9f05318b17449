// SPDX-License-Identifier: MIT
// The bash loadable: `enable -f rtstamp rtstamp`. The same outcome as the
// executable's, delivered without starting a process, or assigned to a
// shell variable with -v NAME in the manner of printf -v.
//
// C, as bash's own loadables are: bash's headers are written for C
// compilers, and declare parts of the C library for themselves where
// bash's configuration says so. The core is reached through rtstamp.h and
// give_way.h alone.

#include <stdbool.h>
#include <stdio.h>
#include <string.h>

// bash's headers, each needing the ones before it.
// clang-format off
#include "builtins.h"
#include "shell.h"
#include "common.h"
#include "quit.h"
#include "version.h"
// clang-format on

#include "give_way.h"
#include "rtstamp.h"

// The release of bash whose headers built this file, as bash names it:
// major and minor, no patch level. A test build names another.
#ifndef RTSTAMP_BASH_RELEASE
#define RTSTAMP_BASH_RELEASE DISTVERSION
#endif

_Static_assert(SIZEOF_LONG == sizeof(long), "bash's headers describe another machine than this compiler's");

// 5.2's SET_VFLAGS reads assoc_expand_once, which 5.3 no longer has: bound
// weakly, its absence fails no load there, and the load hook refuses that
// bash in its own words before anything reads it.
#if DEFAULT_COMPAT_LEVEL < 53
#pragma weak assoc_expand_once
#endif

// The name, the command word and the four entries of `d`: the core reads no more.
enum { argv_capacity = 6 };

// How bash is to read an array subscript in NAME, as printf -v has it.
struct name_flags {
    int lookup;
    int binding;
};

static struct name_flags flags_for_names(void)
{
    struct name_flags flags = {0, 0};
    SET_VFLAGS(0, flags.lookup, flags.binding);
    return flags;
}

static bool is_valid_name(const char* name)
{
    return legal_identifier(name) != 0 || valid_array_reference(name, flags_for_names().lookup) != 0;
}

// As printf -v assigns: bash reports a readonly or unassignable NAME itself.
static bool assign(char* name, const struct outcome* result)
{
    char value[sizeof result->line];
    memcpy(value, result->line, result->line_length);
    value[result->line_length > 0 ? result->line_length - 1 : 0] = '\0';

    const SHELL_VAR* variable = builtin_bind_variable(name, value, flags_for_names().binding);
    // IFS, OPTIND, TZ and the like take effect only when bash hears of it.
    stupidly_hack_special_variables(name);
    return variable != NULL && readonly_p(variable) == 0 && noassign_p(variable) == 0;
}

static int rtstamp_builtin(WORD_LIST* words)
{
    char* name = NULL;
    if (words != NULL && strcmp(words->word->word, "-v") == 0) {
        if (words->next == NULL) {
            sh_needarg("-v");
            builtin_usage();
            return EX_USAGE;
        }
        name = words->next->word->word;
        if (!is_valid_name(name)) {
            sh_invalidid(name);
            return EX_USAGE;
        }
        words = words->next->next;
    }

    const char* argv[argv_capacity] = {"rtstamp"};
    int argc = 1;
    for (; words != NULL && argc < argv_capacity; words = words->next) {
        argv[argc++] = words->word->word;
    }
    struct outcome result = rtstamp(argc, argv);

    if (name != NULL && result.status == 0) {
        if (!assign(name, &result)) {
            return EXECUTION_FAILURE;
        }
        result.line_length = 0;
    }
    // Whatever bash's own stdio still holds goes out ahead of our line. No
    // test fails without this flush: every builtin and loadable that comes
    // with bash flushes standard output before it returns, so none that a
    // test runs first leaves anything there. A loadable from elsewhere may.
    // A failure stays on the stream's error flag, for bash to report.
    (void)fflush(stdout);
    int status = deliver_giving_way(&result);
    if (status == line_gave_way) {
        // bash's own way for a builtin to have the shell act on Ctrl-C,
        // which ends the command as interrupted, or on a signal that ends
        // the shell, before anything more is written; here, where its
        // longjmp crosses no C++ frame. A trapped signal is left for bash to
        // run its trap once the call returns.
        QUIT;
        status = report_lost_line();
    }
    return status;
}

static char* documentation[] = {
    "Print the real-time clock, or the time between two readings.",
    "",
    "With n, print the real-time clock as whole seconds and nanoseconds.",
    "With d, print t2 - t1 in seconds with nine decimals, where t1 is",
    "SEC1 and NSEC1 and t2 is SEC2 and NSEC2, exact to the nanosecond.",
    "",
    "Options:",
    "  -v var\tassign the line to shell variable VAR instead of printing it",
    "",
    "Exit Status:",
    "Returns 0 unless an input is invalid, the clock cannot be read or the",
    "line cannot be written (255), VAR cannot be assigned (1), or VAR is",
    "missing or not a valid name (2).",
    NULL,
};

// What bash looks up by name when it loads the builtin; bash keeps its own
// flags in it, so it cannot be const.
struct builtin rtstamp_struct = {
    "rtstamp",
    rtstamp_builtin,
    BUILTIN_ENABLED,
    documentation,
    "rtstamp [-v var] n | d sec1 nsec1 sec2 nsec2",
    NULL,
};

// bash calls it as `enable -f` loads the file, through a pointer to a
// function of a char pointer. Another release of bash lays out what the
// builtin reaches into otherwise, and would run it with the wrong
// structures; the patch levels of one release keep them. Refused, the load
// fails, and `rtstamp` stays the executable.
// NOLINTNEXTLINE(readability-non-const-parameter)
int rtstamp_builtin_load(char* name)
{
    (void)name;
    if (strcmp(dist_version, RTSTAMP_BASH_RELEASE) == 0) {
        return 1;
    }
    builtin_error("rtstamp: built for bash %s, cannot load into bash %s", RTSTAMP_BASH_RELEASE, dist_version);
    return 0;
}
