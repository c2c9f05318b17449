#!/bin/sh
# Times a few steps of real work and prints one line per step: its name and
# the seconds it took. Plain POSIX sh: runs under dash as well as bash.
#
#   sh examples/time_steps.sh
#
# RTSTAMP names the rtstamp to run; by default the one on PATH.
set -eu

rtstamp=${RTSTAMP:-rtstamp}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# step NAME COMMAND...: runs the command and prints how long it took.
step() {
    name=$1
    shift
    start=$("$rtstamp" n)
    "$@"
    end=$("$rtstamp" n)
    # Unquoted, each reading splits into its seconds and nanoseconds, which
    # gives d its four entries in order.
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
