#!/bin/bash
# SPDX-License-Identifier: MIT
# Times a few short steps in bash, then the command given, if any, as one
# more step, and their total. step.sh, beside this script or where an
# install lays it, share/rtstamp/step.sh, does the timing, with the
# rtstamp builtin where bash can load it: a reading then costs about a
# variable assignment instead of a process, so steps well under a
# millisecond can be timed. Elsewhere it runs the executable.
#
#   bash examples/time_steps.bash [COMMAND [ARGUMENT...]]
#
# RTSTAMP_BUILTIN names the loadable to try, by default rtstamp on
# BASH_LOADABLES_PATH; RTSTAMP names the executable, by default the one
# on PATH.
set -euo pipefail

# Beside this script in the source tree; an install puts in the path from
# this script's folder to where it installed step.sh.
step_library=$(dirname -- "${BASH_SOURCE[0]}")/step.sh
[ -f "$step_library" ] || step_library=$(dirname -- "${BASH_SOURCE[0]}")/@STEP_LIBRARY_FROM_EXAMPLES@
# shellcheck source=SCRIPTDIR/step.sh
. "$step_library"
if [ "$(type -t rtstamp)" = builtin ]; then
    echo "readings by the rtstamp builtin"
else
    echo "readings by the rtstamp executable"
fi

count_in_bash() { for ((i = 0; i < 10000; i++)); do :; done; }
print_this_script() { printf '%s\n' "$(<"${BASH_SOURCE[0]}")"; }
start_a_subshell() { (:); }
sleep_10_ms() { sleep 0.01; }

step "count to 10000 in bash" count_in_bash
# The redirect takes the script's text; step's line still shows.
step "print this script" print_this_script >/dev/null
step "start a subshell" start_a_subshell
step "sleep 10 ms" sleep_10_ms
echo "the sleep took $(step_ms) ms"
if (($#)); then
    step "$*" "$@"
fi
step_total
