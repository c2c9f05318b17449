# SPDX-License-Identifier: MIT
# The Debian package on this machine: the README's commands build and
# install it in a fresh clone, and what it holds is checked; reprotest
# builds it twice; wrap-and-sort keeps debian/ as it is. sbuild and the
# rest of Debian's machinery are in packages.bash.

stage_debian() { # the README's Debian commands in a fresh clone: the build, the contents, the hardening, the same source package
    needs_root "install the build dependencies and the package"
    needs_tools dpkg-buildpackage mk-origtargz hardening-check blhc file
    debian=$PWD/build-ci-debian
    rm -rf "$debian"
    trap 'dpkg -r "${binary_packages[@]}" >/dev/null 2>&1 || true' EXIT
    check "the README's two commands build and install the package" debian_readme_builds
    check "3.0 (quilt) from the source tarball, every test passed, no warning" debian_build_log
    check "each package holds what it should" debian_contents
    check "the builtin's package alone holds bash to its release, and takes the file over; Static-Built-Using" debian_fields
    check "NEWS.md is the upstream changelog" debian_upstream_changelog
    check "the debug symbols of both files are found by their build ids" debian_build_ids
    check "the executable is a hardened static-pie, its RELRO range read-only in a run" \
        shipped_claims_hold "$debian/tests" "$debian/unpacked/usr/bin/rtstamp"
    check "the builtin is hardened" debian_builtin_hardened
    check "the orig tarball is the source tarball; a second clone makes the same source package" debian_source_again
    check "blhc: every hardening flag on every line" debian_blhc
    check "blhc --all, PIE asked for by name too: nothing" debian_blhc_pie
    check "dpkg-source ignores build and build-*, and not src/build_probe" debian_build_folders
}

# The checks of stage debian, each on the package that the README's
# commands built in $debian/first; stage debian sets the folder.
debian=

# Both commands as they stand, in a fresh clone; the package they install
# is removed again.
debian_readme_builds() {
    local package_command
    package_command=$(readme_block_without_installs install-debian)
    echo "$package_command"
    mkdir -p "$debian/first"
    git clone -q . "$debian/first/rtstamp"
    # A compiler's or a linker's warning fails the build.
    logged "$debian/first/log" env -C "$debian/first/rtstamp" DEB_CFLAGS_APPEND=-Werror DEB_CXXFLAGS_APPEND=-Werror \
        DEB_LDFLAGS_APPEND=-Wl,--fatal-warnings bash -e -o pipefail -c "$package_command"
    installed rtstamp rtstamp-bash-builtin
    dpkg -r "${binary_packages[@]}" >/dev/null
}

# The binary packages of the source, the builtin's first, as dpkg removes
# them.
binary_packages=(rtstamp-bash-builtin rtstamp)

# Whether each package is installed, as dpkg's database has it.
installed() { # package...
    local package
    for package in "$@"; do
        [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" = "ii " ] || fail "$package is not installed"
    done
}

debian_build_log() {
    local log=$debian/first/log format
    test_summary "$log"
    # The compilers' and the linker's warnings failed the build; dpkg's and
    # debhelper's tools have no such switch, and say theirs so.
    ! grep -E '^(dpkg-[a-z]+|dh_[a-z_]+): warning:' "$log" || fail "the package build warns"
    format=$(sed -n 's/^Format: //p' "$debian"/first/rtstamp_*.dsc)
    [ "$format" = "3.0 (quilt)" ] || fail "not built as 3.0 (quilt), but as $format"
}

# The files and links of a package, one path a line, its folders left out.
package_files() { # deb
    dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$'
}

debian_contents() {
    local package contents expected
    for package in "${binary_packages[@]}"; do
        case $package in
        rtstamp)
            expected=$(printf './usr/%s\n' bin/rtstamp share/doc/rtstamp/README.Debian \
                share/doc/rtstamp/changelog.Debian.gz share/doc/rtstamp/changelog.gz share/doc/rtstamp/copyright \
                share/doc/rtstamp/examples/time_steps.bash share/doc/rtstamp/examples/time_steps.sh \
                share/lintian/overrides/rtstamp share/man/man1/rtstamp.1.gz share/rtstamp/step.sh)
            ;;
        # Its documentation is the executable's, by a link.
        rtstamp-bash-builtin) expected=$(printf './usr/%s\n' lib/bash/rtstamp share/doc/rtstamp-bash-builtin) ;;
        esac
        contents=$(package_files "$debian/first/${package}"_*.deb)
        [ "$contents" = "$expected" ] || fail "$(printf '%s holds:\n%s' "$package" "$contents")"
        dpkg-deb -x "$debian/first/${package}"_*.deb "$debian/unpacked"
    done
    echo "rtstamp: the executable, its page, step.sh, the examples; rtstamp-bash-builtin: the builtin"
}

# The builtin's package alone holds bash to its release, and takes the
# file over from the releases where rtstamp held it, as Policy 7.6.1 asks.
debian_fields() {
    local executable builtin field
    executable=$(ls "$debian"/first/rtstamp_*.deb)
    builtin=$(ls "$debian"/first/rtstamp-bash-builtin_*.deb)
    dpkg-deb -f "$executable" Package Version Static-Built-Using Depends Recommends
    dpkg-deb -f "$builtin" Package Depends Breaks Replaces
    ! dpkg-deb -f "$executable" Depends | grep -q bash || fail "rtstamp depends on bash"
    dpkg-deb -f "$builtin" Depends | grep -qE 'bash \(>= [0-9.]+\), bash \(<< [0-9.]+~\)' ||
        fail "rtstamp-bash-builtin does not hold bash to the release it was built with"
    for field in Breaks Replaces; do
        [ "$(dpkg-deb -f "$builtin" "$field")" = "rtstamp (<< 1.5.0-1~)" ] ||
            fail "rtstamp-bash-builtin has no $field on the rtstamp that held the builtin"
    done
}

debian_upstream_changelog() {
    zcat "$debian/unpacked/usr/share/doc/rtstamp/changelog.gz" | cmp - NEWS.md
}

debian_build_ids() {
    local file id
    for file in usr/bin/rtstamp:rtstamp usr/lib/bash/rtstamp:rtstamp-bash-builtin; do
        id=$(file -b "$debian/unpacked/${file%:*}" | sed -n -E 's/.*BuildID\[[a-z0-9]+\]=([0-9a-f]+).*/\1/p')
        [ -n "$id" ] || fail "${file%:*} has no build id"
        package_files "$debian/first/${file#*:}"-dbgsym_*.deb | grep -q "/\.build-id/${id:0:2}/${id:2}\.debug$" ||
            fail "${file#*:}-dbgsym has no debug symbols for ${file%:*} ($id)"
    done
}

# hardening-check's status is the verdict, on all but control flow
# integrity, which this compiler's hardening flags do not have; a shared
# object is no PIE, which it ignores.
debian_builtin_hardened() {
    hardening-check --nocfprotection "$debian/unpacked/usr/lib/bash/rtstamp" || fail "the builtin is not hardened"
}

# The binary packages' same bytes are reprotest's, which builds them twice
# under more variations than two clones have; the source package's are
# these: the orig tarball is the source tarball, whose same bytes stage
# tarball checks, and a second clone makes the same source package.
debian_source_again() {
    local file
    cmp "$debian"/first/rtstamp_*.orig.tar.gz "$debian"/first/rtstamp/build/rtstamp-*[0-9].tar.gz
    mkdir -p "$debian/second"
    git clone -q . "$debian/second/rtstamp"
    logged "$debian/second/log" source_package_in "$debian/second/rtstamp"
    for file in "$debian"/first/rtstamp_*.orig.tar.gz "$debian"/first/rtstamp_*.debian.tar.xz; do
        cmp "$file" "$debian/second/$(basename "$file")"
    done
}

# Every flag of Debian's hardening reached every compiler and linker line;
# --debian leaves out PIE, which Debian's gcc makes by default.
debian_blhc() {
    blhc --all --debian "$debian/first/log" || fail "blhc: the build log lacks hardening flags"
}

# Asked for PIE by name too, blhc finds nothing: the executable and the
# test runner ask for it on every line.
debian_blhc_pie() {
    local pie
    pie=$(blhc --all "$debian/first/log" 2>&1) || fail "$(printf 'blhc --all:\n%s' "$pie")"
    [ -z "$pie" ] || fail "$(printf 'blhc --all finds:\n%s' "$pie")"
    echo "blhc --all: nothing"
}

# The build folders at the top are no change to the upstream source, and a
# source file named like one is; dpkg-source passes over an empty file
# either way.
debian_build_folders() {
    local probe=$debian/probe/rtstamp
    git clone -q . "$probe"
    cp "$debian"/first/rtstamp_*.orig.tar.gz "$debian/probe/"
    mkdir "$probe/build" "$probe/build-probe"
    echo output >"$probe/build/output"
    echo output >"$probe/build-probe/output"
    (cd "$probe" && dpkg-source -b . >/dev/null)
    echo probe >"$probe/src/build_probe"
    if (cd "$probe" && dpkg-source -b . >/dev/null 2>&1); then
        fail "dpkg-source takes src/build_probe for a build folder"
    fi
}

stage_reprotest() { # the packages built twice under reprotest's variations: the same bytes, both and their debug symbols
    local build package
    needs_tools reprotest dpkg-buildpackage
    rm -rf build-ci-reprotest
    git clone -q . build-ci-reprotest/rtstamp
    # user_group needs spare users and groups, which CI's machine does not
    # have and should not be given; every other variation is reprotest's
    # default. Its status is the verdict; the builds it keeps show that
    # both built every package.
    logged build-ci-reprotest.log reprotest_in build-ci-reprotest
    for build in control experiment-1; do
        for package in rtstamp rtstamp-dbgsym rtstamp-bash-builtin rtstamp-bash-builtin-dbgsym; do
            compgen -G "build-ci-reprotest/store/$build/${package}_*.*deb" >/dev/null ||
                fail "reprotest's $build build made no $package"
        done
    done
    echo "reprotest: the same bytes from both builds of every package: $(cd build-ci-reprotest/store/control && echo *deb)"
}

reprotest_in() { # folder
    cd "$1/rtstamp" || return
    reprotest --store-dir=../store --variations=-user_group . -- null
}

stage_wrap_and_sort() { # in releases' chroots: debian/ as wrap-and-sort -ast keeps it
    local sorted
    sorted=$(wrap-and-sort -ast --dry-run)
    [ -z "$sorted" ] || fail "wrap-and-sort -ast would change: $sorted"
    echo "wrap-and-sort -ast leaves debian/ as it is"
}
