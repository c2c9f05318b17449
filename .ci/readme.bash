# SPDX-License-Identifier: MIT
# The README's commands, run as they stand. CI finds a block of commands
# by the mark on the line right above its fence, <!-- ci: NAME -->, and by
# nothing else: a heading or a sentence may say anything. Every block
# that CI runs carries a mark, every mark names one of readme_marks, and a
# mark that goes missing fails the stage that needs its block, by name.

# The marks, in the README's order, and what reads each block beyond
# stage readme_sections, which runs them all but the Prerequisites.
readme_marks=(
    quick-start              # stages tests and install_then_tests: the reading on its first line, the tests on its second
    other-shells
    first-use
    first-use-milliseconds
    first-use-example
    first-use-step
    manual
    builtin
    builtin-example
    install-debian           # stage debian, and every source package's orig tarball
    install-tarball          # stage tarball
    install-source           # stage install_then_tests
    uninstall                # stage install
    source-tarball           # stage tarball
    prerequisites            # the first line: what a newcomer needs
    prerequisites-ci         # what the other checks of CI add
    cross
)

# The lines of the block under the mark.
readme_block() { # mark
    local lines
    lines=$(awk -v mark="<!-- ci: $1 -->" '
        taking && /^```/ { exit }
        taking { print; next }
        marked && /^```/ { taking = 1 }
        { marked = ($0 == mark) }' README.md)
    [ -n "$lines" ] || fail "the README has no block of commands under the mark <!-- ci: $1 -->"
    echo "$lines"
}

# The Nth line of the block under the mark.
readme_line() { # mark N
    local lines
    lines=$(readme_block "$1") || return
    sed -n "$2p" <<<"$lines" | grep . || fail "the block under <!-- ci: $1 --> has no line $2"
}

# The block's commands beyond its installs of tools, for a machine that
# has them: every line but those that are apt-get install or update
# alone. A build's own dependencies (apt-get build-dep) stay.
readme_block_without_installs() { # mark
    local lines
    lines=$(readme_block "$1") || return
    grep -v -E '^apt-get (install|update)( [^&|;]*)?$' <<<"$lines" || fail "the block under <!-- ci: $1 --> has nothing but installs"
}

stage_readme_marks() { # every README block that CI runs has its mark, and every mark names one that it runs
    local found expected
    found=$(sed -n -E 's/^<!-- ci: (.*) -->$/\1/p' README.md)
    expected=$(printf '%s\n' "${readme_marks[@]}")
    [ "$found" = "$expected" ] || fail "$(printf 'the README marks these blocks, in this order (<, what CI runs; >, what the README has):\n%s' \
        "$(diff <(echo "$expected") <(echo "$found"))")"
    for found in "${readme_marks[@]}"; do
        readme_block "$found" >/dev/null
    done
    echo "the README marks ${#readme_marks[@]} blocks, each above its fence: ${readme_marks[*]}"
}

# The packages of an install block: the words after apt-get install -y,
# over its continued lines.
install_packages() { # mark
    local lines
    lines=$(readme_block "$1") || return
    sed -e ':joined' -e '/\\$/ { N; s/\\\n//; b joined }' <<<"$lines" |
        sed -n -E 's/^apt-get install -y ([^&]*).*/\1/p' | tr -s ' \n' ' '
}

# The packages of the README's Prerequisites: the first line, what a
# newcomer needs to build and test; the second, what the other checks of
# CI add.
prerequisite_packages() { # 1|2
    local mark=prerequisites packages
    [ "$1" = 1 ] || mark=prerequisites-ci
    packages=$(install_packages "$mark")
    [ -n "${packages// /}" ] || fail "the block under <!-- ci: $mark --> installs no package"
    echo "$packages"
}
stage_prerequisites() { # what this machine lacks of the README's Prerequisites, both lines
    local newcomer ci package missing=() lines
    needs_root "install packages"
    lines=$(prerequisite_packages 1)
    read -r -a newcomer <<<"$lines"
    lines=$(prerequisite_packages 2)
    read -r -a ci <<<"$lines"
    for package in "${newcomer[@]}" "${ci[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if ((${#missing[@]})); then
        apt-get update -q
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
    echo "present: ${newcomer[*]} ${ci[*]}"
}

stage_prerequisites_resolve() { # in releases' chroots: the README's Prerequisites all resolve on this release
    local packages newcomer ci
    newcomer=$(prerequisite_packages 1)
    ci=$(prerequisite_packages 2)
    read -r -a packages <<<"$newcomer $ci"
    apt-get install -s -q "${packages[@]}" >/dev/null
    echo "the README's Prerequisites resolve on $(debian_release): ${#packages[@]} packages"
}

# The Quick start's two commands: the reading, then the tests.
quick_start_command() { # reading|tests
    local lines
    lines=$(readme_block quick-start) || return
    [ "$(wc -l <<<"$lines")" = 2 ] || fail "the block under <!-- ci: quick-start --> is not two commands"
    if [ "$1" = reading ]; then readme_line quick-start 1; else readme_line quick-start 2; fi
}

# The install that starts a Quick start command: its apt-get commands up to
# the first that is not one.
quick_start_install() { # command
    local command=$1 install=""
    while [[ $command == apt-get\ * ]]; do
        install+="${command%% && *} && "
        command=${command#* && }
    done
    echo "$install"
}

# The packages that a Quick start command installs.
quick_start_packages() { # command
    local install
    install=$(quick_start_install "$1")
    [[ $install == *"apt-get install -y "* ]] || fail "the Quick start command installs nothing: $1"
    install=${install##*apt-get install -y }
    echo "${install%% && *}"
}

# A Quick start command as it stands where CI made a fresh tree for it
# (RTSTAMP_CI_FRESH), which it sets up itself. Elsewhere, where CI installs
# nothing, what follows its install, once dpkg has every package that the
# install names: a missing one fails.
run_quick_start() { # command
    local command=$1 install package
    echo "$command"
    if [ -n "${RTSTAMP_CI_FRESH:-}" ]; then
        bash -e -o pipefail -c "$command"
        return
    fi
    install=$(quick_start_install "$command")
    for package in $(quick_start_packages "$command"); do
        [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" = "ii " ] ||
            fail "$package, which the Quick start installs, is not installed: as root, bash .ci/run prerequisites"
    done
    echo "(installed already: $(quick_start_packages "$command"))"
    bash -e -o pipefail -c "${command#"$install"}"
}

readme_reading() {
    local command
    command=$(quick_start_command reading)
    run_quick_start "$command" | tee build-ci-reading.log | tail -1
    [[ $(tail -1 build-ci-reading.log) =~ ^[0-9]+\ [0-9]+$ ]] || fail "no reading on the last line"
}

# ctest's status is the verdict: the command has --no-tests=error.
readme_tests() {
    local command
    command=$(quick_start_command tests)
    [[ $command == *" --no-tests=error"* ]] || fail "the Quick start's ctest lacks --no-tests=error"
    run_quick_start "$command" | tee build-ci-tests.log
}

# Each test that skipped, as its GoogleTest report says, has its reason in
# what the Quick start's ctest printed, under its name.
readme_skips_named() {
    local report name skipped=()
    while IFS= read -r -d '' report; do
        grep -q '<skipped ' "$report" || continue
        name=${report#build/tests/reports/}
        awk -v named="$(printf '\t%s: ' "${name%.xml}")" 'index($0, named) == 1 && length($0) > length(named) { found = 1 }
            END { exit !found }' build-ci-tests.log || fail "ctest's output gives no reason for ${name%.xml}"
        skipped+=("${name%.xml}")
    done < <(find build/tests/reports -name '*.xml' -print0)
    echo "skipped, each with its reason: ${skipped[*]:-none}"
}

# The Prerequisites' first line is what the Quick start's commands
# install, and man-db, as the README says.
readme_prerequisites_hold_quick_start() {
    local installed listed reading tests
    reading=$(quick_start_command reading)
    tests=$(quick_start_command tests)
    # shellcheck disable=SC2046 # one word a package
    installed=$(printf '%s\n' $(quick_start_packages "$reading") $(quick_start_packages "$tests") man-db | sort)
    # shellcheck disable=SC2046 # one word a package
    listed=$(printf '%s\n' $(prerequisite_packages 1) | sort)
    [ "$installed" = "$listed" ] || fail "$(printf "the Prerequisites' first line is not the Quick start's packages and man-db:\n%s" \
        "$(diff <(echo "$installed") <(echo "$listed"))")"
}

# Where the Quick start has installed what it names, the build has all it
# can have, and so the tests are the whole suite.
readme_build_is_whole() {
    expect_cache build RTSTAMP_LIBC_USED musl
    expect_cache build RTSTAMP_BASH_BUILTIN ON
    expect_cache build BUILD_TESTING ON
    test -x build/tests/rtstamp_test || fail "the test runner was not built"
}

stage_tests() { # the README's Quick start, both commands as they stand (in a fresh tree, their installs too), and the whole suite ran
    [ -n "${RTSTAMP_CI_FRESH:-}" ] || needs_tools cmake make g++ pkg-config dash
    check "the Prerequisites' first line: the Quick start's packages and man-db" readme_prerequisites_hold_quick_start
    check "Quick start: the reading" readme_reading
    check "Quick start: the tests" readme_tests
    check "ctest's output gives the reason of every test that skipped" readme_skips_named
    check "with musl, the builtin and the tests: the whole suite" readme_build_is_whole
}

stage_install_then_tests() { # the README's install command, then its test command, on one folder
    local install_command test_command prefix
    install_command=$(readme_block install-source)
    test_command=$(quick_start_command tests)
    rm -rf build-ci-order
    git clone -q . build-ci-order
    prefix=$PWD/build-ci-order-prefix
    # ctest's status is the verdict, as in stage tests.
    logged build-ci-order.log install_then_test_in build-ci-order "$prefix" "$install_command" "$test_command"
    test_summary build-ci-order.log
    echo "install, then the test command on the same folder: the tests were built and ran"
}

install_then_test_in() { # clone prefix install-command test-command
    cd "$1" || return
    bash -c "${3//\/usr\/local/$2}" >/dev/null
    run_quick_start "$4"
}

# The blocks that stage readme_sections runs: every marked one but the
# Prerequisites, in the README's order, which is a newcomer's: each comes
# after those that need less than it does, and a block that needs more
# than the Prerequisites' first line installs it itself.
readme_blocks_run() {
    local mark
    for mark in "${readme_marks[@]}"; do
        [[ $mark == prerequisites* ]] || echo "$mark"
    done
}

stage_readme_sections() { # in a fresh Debian 13 chroot: every marked README block but the Prerequisites, as it stands, in one shell, in the README's order
    local script=build-ci-readme/blocks.bash mark marks commands
    needs_root "install what the README's blocks name"
    # In a folder that dpkg-source takes for a build's, as the Debian
    # block's package build runs in this tree.
    mkdir -p build-ci-readme
    : >"$script"
    marks=$(readme_blocks_run)
    for mark in $marks; do
        commands=$(readme_block "$mark")
        printf '%s\n' "echo '--- block $mark'" "$commands" >>"$script"
    done
    logged build-ci-readme/blocks.log bash -e -o pipefail "$script"
    grep '^--- block ' build-ci-readme/blocks.log
}
