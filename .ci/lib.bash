# SPDX-License-Identifier: MIT
# What every stage of .ci/run shares: how a stage names its checks, fails
# and keeps a log; the tools and the caches it reads; the jobs it runs at
# once; and the fresh trees of Debian's releases that it makes.

# This folder: .ci/run runs a job of in_parallel's through it.
ci_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

step() { printf '\n=== %s\n' "$*"; }

fail() {
    echo "${stage:-.ci/run}: $*" >&2
    exit 1
}

# One check of a stage, named as it starts.
check() { # name command [arguments...]
    printf -- '--- %s\n' "$1"
    "${@:2}"
}

# Runs the command with its output in the log, and set -e holding in it as
# in a stage; where it fails, shows the end of the log on standard error
# and fails with its status, which alone is the verdict.
logged() { # log command [arguments...]
    local log=$1 status
    shift
    set +e
    (
        set -e
        "$@"
    ) >"$log" 2>&1
    status=$?
    set -e
    ((status == 0)) || { tail -n 60 "$log" >&2; echo "$1 failed with status $status; its log is $log" >&2; }
    return "$status"
}

needs_root() { # what for
    [ "$(id -u)" = 0 ] || fail "needs root, to $1; .ci/run quick needs none"
}
needs_tools() { # program...
    local program missing=()
    for program in "$@"; do
        command -v "$program" >/dev/null || missing+=("$program")
    done
    ((${#missing[@]} == 0)) ||
        fail "missing ${missing[*]}: the README's Prerequisites install them (as root, bash .ci/run prerequisites)"
}

# A value of a build folder's configure cache.
cache_value() { # folder name
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
expect_cache() { # folder name value
    [ "$(cache_value "$1" "$2")" = "$3" ] || fail "$1: configure's cache has $2=$(cache_value "$1" "$2"), not $3"
}

# What configure found for a tree, from its cache.
configured() { # folder
    echo "configured: C library $(cache_value "$1" RTSTAMP_LIBC_USED), hardening $(cache_value "$1" RTSTAMP_HARDENING | tr ';' ' ')," \
        "builtin $(cache_value "$1" RTSTAMP_BASH_BUILTIN), time_t $(cache_value "$1" TIME_T_SIZE) bytes"
}

# Configure output that suggests a package to install, where none would
# help: printed, and fails the stage. Every hint names Debian's package.
no_install_hint() { # configure log
    ! grep -E "\(Debian's [a-z]|apt-get install" "$1" || fail "configure suggests an install that this build cannot use"
}

# A musl executable names no glibc symbol version.
links_no_glibc() { # executable
    ! grep -q -a 'GLIBC_' "$1" || fail "$1 carries glibc symbol versions"
}

# What configure applied to a build folder's rtstamp, as its cache lists it.
claimed_hardening() { # folder
    cache_value "$1" RTSTAMP_HARDENING | tr ';' ' '
}

# The test suite holds the one reader of an executable's hardening in its
# ELF file: its check of each claim on the executable that the runner
# tests must run and pass, not skip. Where one fails, the runner's output
# says why.
claims_hold() { # runner claim...
    local claim
    (($# > 1)) || fail "no hardening claimed for $1 to check"
    for claim in "${@:2}"; do
        (gtest_passes "$1" "ClaimedHardening.Holds/${claim//-/_}") >"$1-claims.log" || { cat "$1-claims.log"; return 1; }
    done
    echo "$1: the tests find ${*:2} as claimed"
}

# Where the executable runs natively, its RELRO range is read-only in a
# run of it too.
relro_holds_in_a_run() { # runner
    gtest_passes "$1" Hardening.TheRelroRangeIsReadOnlyInARun
}

# A tree of the tests for an executable from elsewhere, a tarball's or a
# package's, which claims the shipped hardening; its runner checks it.
shipped_claims_hold() { # tests-folder executable
    cmake -S . -B "$1" -DBUILD_TESTING=ON -DRTSTAMP_TESTED_EXECUTABLE="$2" \
        "-DRTSTAMP_TESTED_HARDENING=$(IFS=';' && echo "${shipped_hardening[*]}")" >/dev/null
    cmake --build "$1" -j "$(ci_jobs)" --target rtstamp_test >/dev/null
    claims_hold "$1/tests/rtstamp_test" "${shipped_hardening[@]}"
    relro_holds_in_a_run "$1/tests/rtstamp_test"
}

# For people, what a log says of its test run: ctest's summary line. The
# verdict is the status of what ran the tests.
test_summary() { # log
    grep -E '^[0-9]+% tests passed' "$1" || echo "$1 has no summary of ctest's"
}

# Runs the one test of the runner that the filter names: it must pass and
# have run, not skipped, as its status and GoogleTest's JSON report say.
gtest_passes() { # runner filter
    local report
    report=$1-${2//[^A-Za-z0-9]/_}.json
    rm -f "$report"
    "$1" --gtest_filter="$2" --gtest_brief=1 --gtest_output="json:$report" || fail "$2 failed"
    if [ "$(grep -c '"result": "COMPLETED"' "$report")" != 1 ] || grep -q '"result": "SKIPPED"' "$report"; then
        fail "$2 did not run, or did not run alone: $report"
    fi
    echo "$2: ran and passed"
}

# How many jobs a build or a test run takes: every processor that this
# process may use (nproc honours taskset), or the share of them that
# in_parallel gave the job it runs in.
ci_jobs() { echo "${RTSTAMP_CI_JOBS:-$(nproc)}"; }

# The processors that a run, or a job of it, takes: every build of cmake
# and every run of ctest, the README's own commands too, and a Debian
# package's build, where dpkg-buildpackage would count every processor of
# the machine, whatever taskset allows.
take_processors() { # count
    local options
    export RTSTAMP_CI_JOBS=$1 CMAKE_BUILD_PARALLEL_LEVEL=$1 CTEST_PARALLEL_LEVEL=$1
    options=$(sed -E 's/(^| )parallel=[0-9]+//g' <<<"${DEB_BUILD_OPTIONS:-}")
    export DEB_BUILD_OPTIONS="${options# } parallel=$1"
    DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS# }
}
take_processors "$(ci_jobs)"

# Runs jobs, each a name and a command for eval, through xargs -P, each in
# a process of its own (.ci/run job) with its output in FOLDER/NAME.out.
# From four processors up, every job starts at once with its share and
# one more, as jobs also wait on downloads and chroots; below four, no
# more run at once than there are processors, so that no test that waits
# on another process is starved by the others. As each ends, SHOW is
# called with its name, that file and its status, one job at a time.
# Fails, once every job has ended, if any failed or left no status. What
# a job reads of the stage that starts it, beyond its command, the stage
# exports.
in_parallel() { # folder show name command [name command]...
    local folder=$1 show=$2 jobs=$((($# - 2) / 2)) processors at_once share index failed=()
    processors=$(ci_jobs)
    at_once=$((processors >= 4 || processors >= jobs ? jobs : processors))
    share=$((processors >= 4 ? processors / at_once + 1 : (processors > at_once ? processors / at_once : 1)))
    mkdir -p "$folder"
    rm -f "$folder"/*.status
    printf '%s\0' "${@:3}" | RTSTAMP_CI_SHARE=$share xargs -0 -n 2 -P "$at_once" bash "$ci_folder/run" job "$folder" "$show" || true
    for ((index = 3; index <= $#; index += 2)); do
        [ "$(cat "$folder/${!index}.status" 2>/dev/null)" = 0 ] || failed+=("${!index}")
    done
    ((${#failed[@]} == 0)) || { echo "failed: ${failed[*]}" >&2; return 1; }
}

# One job of in_parallel, in the process that xargs started.
run_job() { # folder show name command
    local status lock
    set +e
    (
        set -e
        take_processors "$RTSTAMP_CI_SHARE"
        eval "$4"
    ) >"$1/$3.out" 2>&1
    status=$?
    set -e
    echo "$status" >"$1/$3.status"
    exec {lock}>>"$1/.shown"
    flock "$lock"
    "$2" "$3" "$1/$3.out" "$status"
}

# What in_parallel shows of a job: all of its output, under its name and
# whether it passed; or the end of it, and only where it failed.
show_whole() { # name output status
    step "$1: $( (($3 == 0)) && echo passed || echo FAILED)"
    cat "$2"
}
show_failure() { # name output status
    (($3 == 0)) || { echo "$1 failed:"; tail -n 30 "$2"; }
}

# Debian 12 (oldstable), 13 (stable) and unstable, where a package must
# build to enter Debian.
# shellcheck disable=SC2034 # for the stages of releases.bash and packages.bash
releases=(bookworm trixie sid)

# What the executable of the tarball and of the package on amd64 claims:
# all that configure applies, a static-pie, but the stack protector,
# which a stripped file keeps no symbol to show; stage tarball shows it in
# the build that the tarball's copy is stripped from.
shipped_hardening=(static-pie separate-code read-only-first relro bind-now)

# The code name of the Debian release this runs on.
debian_release() {
    sed -n 's/^VERSION_CODENAME=//p' /etc/os-release
}

# The mirror that serves this machine's own release.
debian_mirror() {
    # shellcheck disable=SC2016 # apt's format, not the shell's
    apt-get indextargets --format '$(REPO_URI)' "RELEASE: $(debian_release)" "COMPONENT: main" | sort -u | head -1
}

# mmdebstrap for the release, its own mounts inside a mount namespace of
# its own, so that they end with it on every path.
debian_strap() { # release [mmdebstrap options...] target
    local release=$1
    shift
    # This build network's mirror serves unstable as a snapshot whose
    # Release file is past its Valid-Until date; Debian's own mirrors need
    # none of this.
    local valid_until=()
    [ "$release" = sid ] && valid_until=(--aptopt='Acquire::Check-Valid-Until "false"')
    unshare --mount -- mmdebstrap --quiet "${valid_until[@]}" "${@:1:$#-1}" "$release" "${*: -1}" "$(debian_mirror)"
}

# The source package in the tree, the orig tarball made by the command of
# the README's that makes it, where the format is quilt: this tree's
# README, whatever release the tree holds.
source_package_in() { # tree
    local orig_tarball
    orig_tarball=$(readme_line install-debian 2)
    cd "$1" || return
    ! grep -q quilt debian/source/format || bash -c "$orig_tarball"
    dpkg-source -b .
}
