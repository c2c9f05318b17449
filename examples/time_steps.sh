#!/bin/sh
# SPDX-License-Identifier: MIT
# Times a few steps of real work and prints one line per step: its name and
# the seconds it took. Plain POSIX sh: runs under dash as well as bash.
#
#   sh examples/time_steps.sh
#
# RTSTAMP names the rtstamp to run; by default the one on PATH.
set -eu

rtstamp=${RTSTAMP:-rtstamp}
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

# step NAME COMMAND...: runs the command and prints how long it took.
step() {
    name=$1
    shift
    start=$("$rtstamp" n)
    "$@"
    end=$("$rtstamp" n)
    # Unquoted, each reading splits at its blank (IFS holds one by default)
    # into its seconds and nanoseconds, which gives d its four entries in
    # order.
    # shellcheck disable=SC2086 # the split is the point
    elapsed=$("$rtstamp" d $start $end)
    printf '%-28s %s s\n' "$name" "$elapsed"
}

write_data() { dd if=/dev/zero of="$work/data" bs=65536 count=64 2>/dev/null; }
compress_data() { gzip -c "$work/data" >"$work/data.gz"; }
checksum_data() { cksum "$work/data.gz" >/dev/null; }
sort_numbers() { awk 'BEGIN { for (i = 0; i < 20000; i++) print (i * 7919) % 20011 }' | sort -n >/dev/null; }

step "write 4 MiB of zeros" write_data
step "compress them with gzip" compress_data
step "checksum the result" checksum_data
step "sort 20000 numbers" sort_numbers
