#!/bin/bash
# SPDX-License-Identifier: MIT
# Times a few short steps in bash, with the rtstamp builtin where bash can
# load it: a reading then costs about a variable assignment instead of a
# process, so steps well under a millisecond can be timed. Elsewhere it
# runs the executable.
#
#   bash examples/time_steps.bash
#
# RTSTAMP_BUILTIN names the loadable to try, by default rtstamp on
# BASH_LOADABLES_PATH; RTSTAMP names the executable, by default the one
# on PATH.
set -euo pipefail

if enable -f "${RTSTAMP_BUILTIN:-rtstamp}" rtstamp 2>/dev/null; then
    echo "readings by the rtstamp builtin"
    # take NAME ARGUMENTS...: sets NAME to the line that rtstamp prints.
    take() { rtstamp -v "$@"; }
else
    echo "readings by the rtstamp executable"
    take() {
        local line
        line=$("${RTSTAMP:-rtstamp}" "${@:2}")
        printf -v "$1" '%s' "$line"
    }
fi

# step NAME COMMAND...: runs the command and prints how long it took.
step() {
    local name=$1 start end elapsed
    shift
    take start n
    "$@"
    take end n
    # Unquoted, each reading splits at its blank (IFS holds one by default)
    # into its seconds and nanoseconds, which gives d its four entries in
    # order.
    # shellcheck disable=SC2086 # the split is the point
    take elapsed d $start $end
    printf '%-28s %s s\n' "$name" "$elapsed"
}

count_in_bash() { for ((i = 0; i < 10000; i++)); do :; done; }
read_this_script() { : "$(<"${BASH_SOURCE[0]}")"; }
start_a_subshell() { (:); }
sleep_10_ms() { sleep 0.01; }

step "count to 10000 in bash" count_in_bash
step "read this script" read_this_script
step "start a subshell" start_a_subshell
step "sleep 10 ms" sleep_10_ms
