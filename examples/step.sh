# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Timing for shell scripts, to be sourced by any POSIX sh (dash, bash,
# busybox sh, mksh, ksh93, and zsh as sh: see below):
#
#   . /usr/share/rtstamp/step.sh       # where an install lays it: PREFIX/share/rtstamp
#   step "build" make -j8 >build.log   # prints: build   12.034511207 s
#   step_ms                            # prints: 12034
#   step_total                         # prints: total   12.034511207 s, 12034 ms
#
# step NAME COMMAND...   runs the command and prints its name and the
#                        seconds it took; one that fails is timed all the
#                        same, with its status after the time, and step
#                        then returns that status, so that set -e ends the
#                        script there. Steps may nest. A redirect of the
#                        call takes the command's output, not step's line:
#                        see STEP_DESCRIPTOR.
# step_total             prints the time from the start of the first step
#                        to the end of the last, in seconds and whole
#                        milliseconds.
# step_ms                prints the whole milliseconds of the last step to
#                        end, truncated toward zero. Here and in
#                        step_total only steps run in the script's own
#                        shell count: not one in a subshell, as in $(...)
#                        or "step x cmd | tee log".
# step_ms LINE           prints the whole milliseconds of a line of
#                        rtstamp d, truncated toward zero.
#
# STEP_DESCRIPTOR names the descriptor that takes the lines of step and
# step_total, read at each line: by default 7, where sourcing copies the
# standard output, so that a redirect of a call, as in
# "step build make >build.log", leaves the line where the script's output
# goes, as a redirect of a command timed by the shell's time leaves its
# report. Set before sourcing, it leaves descriptor 7 to the script.
# STEP_DESCRIPTOR=2 sends the lines to standard error, and
# STEP_DESCRIPTOR=1 where each call's own output goes, redirects and pipes
# included. It is one digit, 0 to 9, as POSIX sh takes, in every shell:
# step and step_total refuse any other value, and fail.
#
# Descriptor 7 stays what the standard output was at sourcing. A script
# that later sends its output elsewhere sends the lines along with
# "exec >log 7>&1"; in "step x cmd 7>&1 | tee log" a pipe takes the line
# too. Commands inherit descriptor 7, but in ksh93 and mksh. Start with
# 7>&- a tool that warns of a leaked descriptor, and a process meant to
# outlive the script, such as a server: else a pipe that the script's
# output goes to stays open until that process ends.
#
# RTSTAMP names the executable, by default rtstamp on PATH. In bash, the
# rtstamp builtin takes the readings where it loads, for about the cost of
# a variable assignment instead of a process: RTSTAMP_BUILTIN names the
# loadable to try, by default rtstamp on BASH_LOADABLES_PATH.
#
# zsh needs "emulate sh" in the script that sources this, before set -e:
# native zsh skips the EXIT trap where set -e ends the script at a
# function that fails, such as a failing step, and a script's clean-up
# there is left undone. examples/time_steps.sh shows how.
#
# Each reading goes to d as "${reading% *}" "${reading#* }": split at its
# blank by parameter expansion, it gives d its seconds and nanoseconds in
# every shell, quoted, whatever IFS holds.

_step_rtstamp=${RTSTAMP:-rtstamp}
# shellcheck disable=SC3044 # bash alone reaches enable
if [ -n "${BASH_VERSION-}" ] && enable -f "${RTSTAMP_BUILTIN:-rtstamp}" rtstamp 2>/dev/null; then
    _step_now() { rtstamp -v _step_reading n; }
    _step_diff() { rtstamp -v _step_elapsed d "$@"; }
else
    _step_now() { _step_reading=$("$_step_rtstamp" n); }
    _step_diff() { _step_elapsed=$("$_step_rtstamp" d "$@"); }
fi

# exec's failing redirection would end the script at once; with no
# standard output to copy, the lines fail as they would on it.
if [ -z "${STEP_DESCRIPTOR-}" ] && (exec 7>&1) 2>/dev/null; then
    exec 7>&1
fi

# A line of step or step_total, the caller named first: the line's name,
# the seconds and what follows. A descriptor of more digits is a syntax
# error in dash, which ends the script, and a word the name of a file to
# write in bash, busybox and zsh.
_step_line() {
    case ${STEP_DESCRIPTOR:-7} in
    [0-9]) ;;
    *)
        printf '%s: STEP_DESCRIPTOR is not one digit: %s\n' "$1" "$STEP_DESCRIPTOR" >&2
        return 1
        ;;
    esac
    printf '%-28s %s s%s\n' "$2" "$3" "$4" >&"${STEP_DESCRIPTOR:-7}"
}

# POSIX sh has no local variables. What must outlive the command, the name
# and the first reading, stays in this call's positional parameters, which
# no other call can change, so that a nested step leaves them alone; all
# else goes in variables named _step_*, this file's own, and is set only
# after the command has run.
step() {
    _step_now || return
    set -- "$_step_reading" "$@"
    _step_first=${_step_first:-$1}
    _step_status=0
    # Left of ||, the command runs where set -e does not end the script, so
    # that a failing step is timed too. For the same reason set -e does not
    # stop a function inside it at its first failing command: join the
    # commands of such a step with &&.
    _step_run "$@" || _step_status=$?
    _step_now || return
    _step_last=$_step_reading
    _step_diff "${1% *}" "${1#* }" "${_step_reading% *}" "${_step_reading#* }" || return
    _step_last_elapsed=$_step_elapsed
    if [ "$_step_status" -eq 0 ]; then
        _step_line step "$2" "$_step_elapsed" "" || return
    else
        _step_line step "$2" "$_step_elapsed" " (status $_step_status)" || return
    fi
    return "$_step_status"
}

_step_run() {
    shift 2
    "$@"
}

step_total() {
    [ -n "${_step_last-}" ] || return 0
    _step_diff "${_step_first% *}" "${_step_first#* }" "${_step_last% *}" "${_step_last#* }" || return
    _step_whole_ms "$_step_elapsed" || return
    _step_line step_total total "$_step_elapsed" ", $_step_ms ms"
}

step_ms() {
    if [ "$#" -eq 0 ]; then
        [ -n "${_step_last_elapsed-}" ] || {
            printf 'step_ms: no step has ended yet\n' >&2
            return 1
        }
        set -- "$_step_last_elapsed"
    fi
    _step_whole_ms "$1" || return
    printf '%s\n' "$_step_ms"
}

# Sets _step_ms. The shell's arithmetic would read the decimals' leading
# zeros as octal, or refuse them, and in mksh it is 32-bit: so the seconds
# and the first three decimals are joined as text, exact in any range,
# and only a zero second takes arithmetic, on a 1 in front of the three
# decimals, which no leading zero can then follow. For microseconds, keep
# six decimals and subtract 1000000.
_step_whole_ms() {
    case ${1#-} in
    *[!0-9.]* | *.*.*) false ;;
    [0-9]*.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]) ;;
    *) false ;;
    esac || {
        printf 'step_ms: not a line of rtstamp d: %s\n' "$1" >&2
        return 1
    }
    _step_ms=${1#-}
    _step_decimals=${_step_ms#*.}
    _step_ms=${_step_ms%.*}
    _step_decimals=${_step_decimals%??????}
    if [ "$_step_ms" = 0 ]; then
        _step_ms=$((1$_step_decimals - 1000))
    else
        _step_ms=$_step_ms$_step_decimals
    fi
    case $1 in
    -*) [ "$_step_ms" = 0 ] || _step_ms=-$_step_ms ;;
    esac
}
