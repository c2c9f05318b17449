#!/bin/bash
# SPDX-License-Identifier: MIT
# A thousand calls of every form of the builtin, for valgrind to watch:
#   valgrind --leak-check=full bash tests/builtin_calls.sh build/bash/rtstamp
enable -f "$1" rtstamp || exit 126
for ((i = 0; i < 1000; i++)); do
    rtstamp -v a n; rtstamp -v b d 1 0 2 0; rtstamp n >/dev/null; rtstamp d 1 0 2 0 >/dev/null
    rtstamp -v 't[1]' n; rtstamp >/dev/null 2>&1; rtstamp d 1 x 2 0 2>/dev/null; rtstamp -v 1x n 2>/dev/null; rtstamp n >/dev/full 2>/dev/null; rtstamp x
done
# Calls that give way: their line waits on a pipe that nobody reads, until
# a trapped signal comes.
exec 9> >(exec sleep 600)
reader=$!
head -c 65536 /dev/zero >&9
trap : USR1
(exec sh -c 'while kill -USR1 "$1" 2>/dev/null; do sleep 0.1; done' sh $$) &
signals=$!
for ((i = 0; i < 10; i++)); do
    rtstamp n >&9 2>/dev/null
done
kill "$signals" "$reader"
exec 9>&-
enable -d rtstamp
