#!/bin/sh
# SPDX-License-Identifier: MIT
# Times a few steps of real work, then the command given, if any, as one
# more step: one line each with its name and the seconds it took, then
# their total. A step that fails is timed too, and the script then ends
# with its status. Plain POSIX sh: dash, bash, busybox sh, mksh, ksh93 and
# zsh run it.
#
#   sh examples/time_steps.sh [COMMAND [ARGUMENT...]]
#
# step.sh does the timing: beside this script, or where an install lays
# it, share/rtstamp/step.sh. RTSTAMP names the rtstamp to run; by default
# the one on PATH.

# zsh runs it as sh: as zsh, it skips the EXIT trap where set -e ends the
# script at a function that fails, such as a failing step.
if [ -n "${ZSH_VERSION-}" ]; then
    # shellcheck disable=SC3044 # zsh alone reaches emulate
    emulate sh
fi
set -eu

# The traps come first, so that no moment is left in which the folder
# exists and a signal would leave it behind.
work=
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it, so each signal cleans up
# itself, then ends the script by the same signal, for the usual status.
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # the signal's name is meant to go in now
    trap "rm -rf \"\$work\"; trap - $signal EXIT; kill -$signal \$\$" "$signal"
done
work=$(mktemp -d)

# step.sh is beside this script in the source tree; an install puts in
# the path from this script's folder to where it installed step.sh.
step_library=$(dirname -- "$0")/step.sh
[ -f "$step_library" ] || step_library=$(dirname -- "$0")/@STEP_LIBRARY_FROM_EXAMPLES@
# shellcheck source=SCRIPTDIR/step.sh
. "$step_library"

write_data() { dd if=/dev/zero of="$work/data" bs=65536 count=64 2>/dev/null; }
compress_data() { gzip -c "$work/data" >"$work/data.gz"; }
sort_numbers() { awk 'BEGIN { for (i = 0; i < 20000; i++) print (i * 7919) % 20011 }' | sort -n; }

step "write 4 MiB of zeros" write_data
step "compress them with gzip" compress_data
echo "gzip took $(step_ms) ms"
# The redirects take the commands' output; step's lines still show.
step "checksum the result" cksum "$work/data.gz" >/dev/null
step "sort 20000 numbers" sort_numbers >"$work/sorted"
if [ "$#" -gt 0 ]; then
    step "$*" "$@"
fi
step_total
