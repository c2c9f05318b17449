# SPDX-License-Identifier: MIT
# The builds on this machine: with musl and with glibc, by gcc and clang,
# as a distribution's flags make them; sanitized; without GoogleTest; the
# fuzzer; the install; the benchmark's script. Each runs the whole suite
# where it builds it.

build_items=(gcc-musl gcc-system clang-system)

without_gtest_configure_fails() {
    if cmake -S . -B build-ci-no-gtest -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        >build-ci-no-gtest.log 2>&1; then
        fail "configure passed with BUILD_TESTING=ON and no GoogleTest"
    fi
    grep -q 'libgtest-dev' build-ci-no-gtest.log || fail "configure does not name libgtest-dev"
}

without_gtest_builds() {
    rm -rf build-ci-no-gtest
    cmake -S . -B build-ci-no-gtest -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
    cmake --build build-ci-no-gtest -j "$(ci_jobs)"
    cmake --install build-ci-no-gtest --prefix "$PWD/build-ci-no-gtest/installed" >/dev/null
    test ! -e build-ci-no-gtest/tests/rtstamp_test || fail "a test runner was built without GoogleTest"
}

without_gtest_test_command_fails() {
    if ctest --test-dir build-ci-no-gtest --no-tests=error >/dev/null 2>&1; then
        fail "ctest --no-tests=error passed with no test built"
    fi
}

without_builtin_no_hint() {
    cmake -S . -B build-ci-no-builtin -DRTSTAMP_BASH_BUILTIN=OFF -DBUILD_TESTING=OFF >build-ci-no-builtin.log
    expect_cache build-ci-no-builtin RTSTAMP_BASH_BUILTIN OFF
    no_install_hint build-ci-no-builtin.log
}

stage_without_gtest() { # BUILD_TESTING=ON fails at configure, naming libgtest-dev; without the tests, build and install work and the test command fails; no false hint
    needs_tools cmake make g++
    check "BUILD_TESTING=ON without GoogleTest fails at configure, naming libgtest-dev" without_gtest_configure_fails
    check "without the tests, it builds and installs, with no test runner" without_gtest_builds
    check "ctest --no-tests=error fails there" without_gtest_test_command_fails
    check "without the builtin or the tests, configure suggests no install" without_builtin_no_hint
}

# gcc with musl and with glibc, clang with glibc, which cannot use musl's
# specs file. The two with glibc take a distribution's flags and build
# type None, clang with _FORTIFY_SOURCE=2 and gcc with 3; without -g, as
# Debian 12's valgrind cannot read the DWARF 5 of clang 14.
build_tree() { # gcc-musl|gcc-system|clang-system
    local c_compiler=${1%-*} compiler libc=${1#*-} folder flags=() distribution relro=-Wl,-z,relro,-z,now
    compiler=$([ "$c_compiler" = gcc ] && echo g++ || echo clang++)
    folder=build-ci-$compiler-$libc
    if [ "$libc" = system ]; then
        distribution="-O2 -D_FORTIFY_SOURCE=$([ "$compiler" = g++ ] && echo 3 || echo 2) -fstack-protector-strong -Wformat -Werror=format-security"
        flags=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_C_FLAGS=$distribution" "-DCMAKE_CXX_FLAGS=$distribution"
            "-DCMAKE_EXE_LINKER_FLAGS=$relro" "-DCMAKE_MODULE_LINKER_FLAGS=$relro")
    fi
    # Absolute install directories, as some distributions pass them, which
    # cmake --install --prefix cannot move: no test may install there.
    if [ "$1" = gcc-system ]; then
        flags+=(-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_DOCDIR=/usr/share/doc/rtstamp-ci -DCMAKE_INSTALL_DATADIR=/usr/lib/rtstamp-ci)
    fi
    CC=$c_compiler CXX=$compiler cmake -S . -B "$folder" -DBUILD_TESTING=ON "${flags[@]}" \
        -DRTSTAMP_LIBC="$([ "$compiler" = g++ ] && echo "$libc")" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$folder.log"
    expect_cache "$folder" RTSTAMP_LIBC_USED "$libc"
    cmake --build "$folder" -j "$(ci_jobs)"
    file "$folder/rtstamp"
    [ "$libc" != musl ] || links_no_glibc "$folder/rtstamp"
    test -f "$folder/bash/rtstamp" || fail "the bash builtin was not built"
    # A chroot's / is no mount point, and cannot be made read-only apart
    # from the build tree: the full gate's builds on this machine do it.
    if [ "$1" = gcc-system ] && mountpoint -q /; then
        check "the suite with everything but $folder and /tmp read-only" read_only_suite "$folder"
    else
        [ "$1" != gcc-system ] || echo "a chroot: the suite with a read-only root runs on the machine itself"
        ctest --test-dir "$folder" --output-on-failure --no-tests=error -j "$(ci_jobs)"
    fi
    # shellcheck disable=SC2046 # one word a claim
    claims_hold "$folder/tests/rtstamp_test" $(claimed_hardening "$folder")
    relro_holds_in_a_run "$folder/tests/rtstamp_test"
}

# The whole suite where everything but the build tree and the temporary
# folder is read-only: a test that writes anywhere else fails.
read_only_suite() { # folder
    needs_root "mount the root file system read-only for the suite"
    # shellcheck disable=SC2016 # for the namespace's shell
    unshare --mount -- sh -c 'set -e; mount --make-rprivate /; mount --bind "$1" "$1"; mount --bind /tmp /tmp
        mount -o remount,bind,ro /; exec ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$2"' \
        sh "$PWD/$1" "$(ci_jobs)"
}

stage_builds() { # gcc with musl and with glibc, clang with glibc, the two with glibc fortified as a distribution builds, gcc's with absolute install directories and a read-only root; warnings as errors, the whole suite each
    local build
    needs_tools cmake make gcc g++ clang clang++ file
    for build in "${@:-${build_items[@]}}"; do
        check "build $build" build_tree "$build"
    done
}

stage_sanitizers() { # address and undefined behaviour: the whole suite
    needs_tools cmake make g++
    # A sanitized loadable cannot go into a bash that is not; the
    # executable carries the same core through the same tables.
    cmake -S . -B build-ci-sanitized -DBUILD_TESTING=ON -DRTSTAMP_STATIC=OFF -DRTSTAMP_BASH_BUILTIN=OFF -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
        "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all" >/dev/null
    cmake --build build-ci-sanitized -j "$(ci_jobs)"
    ctest --test-dir build-ci-sanitized --output-on-failure --no-tests=error -j "$(ci_jobs)"
}

stage_fuzz() { # the fuzzer, RTSTAMP_FUZZ_RUNS runs (500000) from the seed corpus
    needs_tools cmake make clang++
    CXX=clang++ cmake -S . -B build-ci-fuzz -DRTSTAMP_FUZZ=ON -DRTSTAMP_STATIC=OFF -DBUILD_TESTING=OFF \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build build-ci-fuzz -j "$(ci_jobs)" --target rtstamp_fuzz
    local runs=${RTSTAMP_FUZZ_RUNS:-500000} ran
    mkdir -p build-ci-fuzz/corpus
    # The log of a clean run is long and says nothing; a finding shows its
    # end. The final stats say how many inputs ran.
    logged build-ci-fuzz/log build-ci-fuzz/rtstamp_fuzz -runs="$runs" -close_fd_mask=2 -print_final_stats=1 \
        build-ci-fuzz/corpus fuzz/corpus
    ran=$(awk '$1 == "stat::number_of_executed_units:" { print $2 }' build-ci-fuzz/log)
    ((${ran:-0} >= runs)) || fail "the fuzzer ran ${ran:-no} inputs, not $runs"
    echo "the fuzzer ran $ran inputs and found nothing"
}

install_layout() { # prefix
    local laid expected
    laid=$(cd "$1" && find . -type f | LC_ALL=C sort)
    expected=$(printf './%s\n' bin/rtstamp lib/bash/rtstamp share/doc/rtstamp/LICENSE share/doc/rtstamp/examples/time_steps.bash \
        share/doc/rtstamp/examples/time_steps.sh share/man/man1/rtstamp.1 share/rtstamp/step.sh)
    [ "$laid" = "$expected" ] || fail "$(printf 'install laid:\n%s\nexpected:\n%s' "$laid" "$expected")"
}

install_page_sections() { # prefix
    man -l "$1/share/man/man1/rtstamp.1" |
        grep -c -E '^(NAME|SYNOPSIS|DESCRIPTION|BASH BUILTIN|EXIT STATUS|EXAMPLES|DIAGNOSTICS|CAVEATS|SEE ALSO)$' |
        grep -qx 9 || fail "the installed page lacks some of its nine sections"
}

install_builtin_by_name() { # prefix
    BASH_LOADABLES_PATH=$1/lib/bash bash -c 'enable -f rtstamp rtstamp && rtstamp -v x n && [ -n "$x" ]'
}

install_readme_uninstall() { # prefix
    local command left
    command=$(readme_block uninstall)
    command=${command//\/usr\/local/$1}
    bash -c "${command//build\//build-ci-install/}"
    left=$(cd "$1" && find . -mindepth 1 \( -type f -o -path '*rtstamp*' \))
    [ -z "$left" ] || fail "$(printf 'the uninstall left behind:\n%s' "$left")"
}

stage_install() { # the install layout, the page, the builtin found by name, the README's uninstall
    local prefix=$PWD/build-ci-install/prefix
    needs_tools cmake make g++ man
    cmake -S . -B build-ci-install -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-ci-install -j "$(ci_jobs)"
    rm -rf "$prefix"
    cmake --install build-ci-install --prefix "$prefix"
    check "laid out: bin/rtstamp, lib/bash/rtstamp, the licence, step.sh, the examples, the page" install_layout "$prefix"
    check "the installed page shows its nine sections" install_page_sections "$prefix"
    check "bash finds the builtin by name on BASH_LOADABLES_PATH" install_builtin_by_name "$prefix"
    check "the README's uninstall command removes it all" install_readme_uninstall "$prefix"
    check "RTSTAMP_BASH_LOADABLES_DIR moves the builtin, and it alone" install_loadables_dir "$prefix"
}

install_loadables_dir() { # prefix
    local laid
    cmake -S . -B build-ci-install -DRTSTAMP_BASH_LOADABLES_DIR=lib/bash-loadables >/dev/null
    rm -rf "$1"
    cmake --install build-ci-install --prefix "$1" >/dev/null
    laid=$(cd "$1" && find . -path './lib/*' -type f)
    [ "$laid" = ./lib/bash-loadables/rtstamp ] || fail "the builtin went to: $laid"
}

# The figures of the README, each as bench/run --markdown wrote it into
# bench/README.md's results: its ratios ("1.13 times", "0.28 of") and µs,
# and its counts of instructions, grouped by commas, over the ends of
# lines.
readme_figures() {
    tr -s ' \n' '  ' <README.md | grep -o -E '[0-9]+\.[0-9]+ (µs|of|times)|[0-9]+(,[0-9]{3})* instructions' | grep -o -E '^[0-9][0-9,.]*'
}

readme_figures_measured() {
    local results figures figure missing=()
    results=$(sed -n '/^<!-- bench\/run --markdown writes from here -->$/,/^<!-- to here -->$/p' bench/README.md)
    [ -n "$results" ] || fail "bench/README.md has no results between its markers"
    figures=$(readme_figures)
    [ -n "$figures" ] || fail "the README gives no figure of bench/README.md's"
    for figure in $figures; do
        figure=${figure//,/}
        grep -q -E "(^|[^0-9.])${figure//./\\.}([^0-9]|$)" <<<"$results" || missing+=("$figure")
    done
    ((${#missing[@]} == 0)) || fail "the README has figures that bench/README.md's results do not: ${missing[*]}"
    echo "every figure of the README is bench/README.md's: $(tr '\n' ' ' <<<"$figures")"
}

stage_bench() { # the benchmark script, quick: it works, and the README's figures are those of its last full run
    needs_tools valgrind strace bc
    check "the README's figures are those of bench/README.md" readme_figures_measured
    check "bench/run --quick works; no figure is asserted" bench/run --quick
}
