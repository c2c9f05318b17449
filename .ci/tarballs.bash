# SPDX-License-Identifier: MIT
# Stage tarball: the README's two tarballs, the static executable's in its
# installed layout and the source release, each made in two fresh clones:
# what each holds, the same bytes from both, and the source tarball's
# refusals where it would not be the commit it is named for.

tarball_clones() {
    local clone
    for clone in first second; do
        rm -rf "build-ci-tarball/$clone"
        mkdir -p "build-ci-tarball/$clone"
        git clone -q . "build-ci-tarball/$clone/rtstamp"
    done
}

# The README's build of a tarball: the first line of the install-tarball
# block, which the second then unpacks into /usr/local; the source
# tarball's block beyond its install.
tarball_readme_builds() { # mark
    local command clone
    if [ "$1" = install-tarball ]; then command=$(readme_line install-tarball 1); else command=$(readme_block_without_installs "$1"); fi
    echo "$command"
    for clone in first second; do
        (cd "build-ci-tarball/$clone/rtstamp" && bash -c "$command" >/dev/null)
    done
}

tarball_contents() {
    local tarball name listed expected
    tarball=$(ls build-ci-tarball/first/rtstamp/build/rtstamp-*-linux.tar.gz)
    name=$(basename "$tarball" .tar.gz)
    tar -tzf "$tarball"
    listed=$(tar -tzf "$tarball" | grep -v '/$')
    expected=$(printf '%s\n' bin/rtstamp share/doc/rtstamp/LICENSE share/doc/rtstamp/NEWS.md share/doc/rtstamp/README.md \
        share/doc/rtstamp/bench/README.md share/doc/rtstamp/examples/time_steps.bash \
        share/doc/rtstamp/examples/time_steps.sh share/man/man1/rtstamp.1 share/rtstamp/step.sh | sed "s|^|$name/|")
    [ "$listed" = "$expected" ] || fail "$(printf 'the tarball holds:\n%s' "$listed")"
    cmp "$tarball" "build-ci-tarball/second/rtstamp/build/$name.tar.gz"
}

tarball_executable() {
    local unpacked=build-ci-tarball/unpacked
    mkdir -p "$unpacked"
    tar -xzf build-ci-tarball/first/rtstamp/build/rtstamp-*-linux.tar.gz -C "$unpacked"
    env -i "$unpacked"/*/bin/rtstamp d 1 0 2 0
}

# The tests' checks of the hardening, against the tarball's executable as
# it unpacks.
tarball_hardening() {
    shipped_claims_hold build-ci-tarball/tests "$(ls "$PWD"/build-ci-tarball/unpacked/*/bin/rtstamp)"
}

# The stack protector guards the project's own functions, not only musl's;
# the tarball's copy is stripped, its build's is not.
tarball_stack_protector() {
    local guarded function_name
    guarded=$(objdump -d build-ci-tarball/first/rtstamp/build/rtstamp |
        awk '/^[0-9a-f]+ <.*>:$/ { function_name = $2 } /call.*<__stack_chk_fail>/ { print function_name }' | sort -u)
    for function_name in clock_reading time_difference; do
        grep -q "$function_name" <<<"$guarded" || fail "$(printf 'not guarded: %s\n%s' "$function_name" "$guarded")"
    done
}

source_tarball_contents() {
    local source_tarball name listed expected
    source_tarball=$(ls build-ci-tarball/first/rtstamp/build/rtstamp-*[0-9].tar.gz)
    name=$(basename "$source_tarball" .tar.gz)
    [ "$name" = "rtstamp-$(cache_value build-ci-tarball/first/rtstamp/build CMAKE_PROJECT_VERSION)" ] ||
        fail "$name is not named for the version"
    listed=$(tar -tzf "$source_tarball")
    expected=$( (git -C build-ci-tarball/first/rtstamp ls-files -- . ':!:debian' && echo rtstamp.spec) | sed "s|^|$name/|")
    [ "$listed" = "$expected" ] || { diff <(echo "$expected") <(echo "$listed") >&2; fail "the source tarball differs"; }
    tar -xOzf "$source_tarball" "$name/rtstamp.spec" | grep -qx "Version: *${name#rtstamp-}" ||
        fail "the source tarball's rtstamp.spec is not filled in with version ${name#rtstamp-}"
    cmp "$source_tarball" "build-ci-tarball/second/rtstamp/build/$name.tar.gz"
}

# Where the source tarball would not be the commit it is named for, it
# fails and says why: in a tree that git does not track, such as the
# source tarball's own, and with an uncommitted change, unless asked.
source_tarball_refusals() {
    local refused=build-ci-tarball/refused source_tarball
    source_tarball=$(ls "$PWD"/build-ci-tarball/first/rtstamp/build/rtstamp-*[0-9].tar.gz)
    rm -rf "$refused"
    mkdir -p "$refused"
    tar -xzf "$source_tarball" -C "$refused"
    refuses "$refused"/rtstamp-*/ 'is not a git checkout of rtstamp'
    git clone -q . "$refused/changed"
    echo '# changed' >>"$refused/changed/README.md"
    refuses "$refused/changed" 'are not committed'
    cmake -S "$refused/changed" -B "$refused/changed/build" -DRTSTAMP_SOURCE_TARBALL_UNCOMMITTED=ON >/dev/null
    cmake --build "$refused/changed/build" --target source_tarball >/dev/null
    echo "asked for, the uncommitted change is taken"
}

refuses() { # tree message
    cmake -S "$1" -B "$1/build" -DBUILD_TESTING=OFF >/dev/null
    if cmake --build "$1/build" --target source_tarball >"$1.log" 2>&1; then
        fail "source_tarball passed in $1"
    fi
    grep "$2" "$1.log" || fail "$(printf 'source_tarball failed in %s without saying "%s":\n%s' "$1" "$2" "$(cat "$1.log")")"
}

stage_tarball() { # the README's two tarballs in two fresh clones: their contents, the same bytes
    needs_tools cmake make g++ git tar objdump
    tarball_clones
    check "the README's tarball command, in both clones" tarball_readme_builds install-tarball
    check "the tarball holds what it should, the same bytes in both" tarball_contents
    check "its executable runs with no environment" tarball_executable
    check "it is a hardened static-pie, its RELRO range read-only in a stopped run" tarball_hardening
    check "the stack protector guards the project's own functions" tarball_stack_protector
    check "the README's source tarball command, in both clones" tarball_readme_builds source-tarball
    check "the source tarball: every tracked file but debian/, rtstamp.spec filled in, the same bytes in both" \
        source_tarball_contents
    check "source_tarball fails outside a checkout and on uncommitted changes, saying why" source_tarball_refusals
}
