# SPDX-License-Identifier: MIT
# The source tarball as other distributions build it: the RPMs from the
# recipe that it carries, and the builds with Fedora's, Arch's and Gentoo's default
# flags, and with musl where another distribution puts it.

distribution_items=(fedora arch gentoo musl-elsewhere)

# The files of a package's RPM, its regular files alone: rpm's build-id
# links are its own, not CMake's.
rpm_files() { # top package
    rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$(ls "$1"/RPMS/*/"$2"-"$version"-*.rpm)" |
        awk '$1 ~ /^-/ { print $2 }' | sort
}

rpm_built() { # top
    local package
    for package in rtstamp rtstamp-bash-builtin; do
        compgen -G "$1/RPMS/*/$package-$version-*.rpm" >/dev/null || fail "rpmbuild made no $package RPM"
    done
    (cd "$1/RPMS" && echo "built:" */*.rpm)
}

# rpmbuild's status is the verdict on the suite; its log shows that
# %check ran it.
rpm_check_ran() { # log
    awk '/^Executing\(%check\)/ { checking = 1 } checking && /^100% tests passed/ { print; found = 1 } END { exit !found }' "$1" ||
        fail "the log of rpmbuild shows no suite run by %check: $1"
}

# The one bash for which the builtin was built is this one, whose release
# it needs, at this patch level or later.
rpm_requires() { # top
    local requires expected
    requires=$(rpm -qp --requires "$(ls "$1"/RPMS/*/rtstamp-bash-builtin-"$version"-*.rpm)")
    grep '^bash' <<<"$requires" || true
    expected=$(printf '%s\n' ">= ${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}.${BASH_VERSINFO[2]}" \
        "< ${BASH_VERSINFO[0]}.$((BASH_VERSINFO[1] + 1))~")
    [ "$(sed -n -E 's/^bash(\([^)]*\))? //p' <<<"$requires")" = "$expected" ] ||
        fail "$(printf 'the builtin does not require bash %s alone' "$expected")"
    ! rpm -qp --requires "$(ls "$1"/RPMS/*/rtstamp-"$version"-*.rpm)" | grep '^bash' || fail "the executable's RPM requires bash"
}

rpm_contents() { # top
    local listed expected
    listed=$(rpm_files "$1" rtstamp)
    echo "$listed"
    expected=$(printf '/usr/%s\n' bin/rtstamp share/doc/rtstamp/LICENSE share/doc/rtstamp/NEWS.md share/doc/rtstamp/README.md \
        share/doc/rtstamp/bench/README.md share/doc/rtstamp/examples/time_steps.bash \
        share/doc/rtstamp/examples/time_steps.sh share/man/man1/rtstamp.1 share/rtstamp/step.sh | sort)
    [ "$listed" = "$expected" ] || fail "$(printf 'the rtstamp RPM does not hold these files alone:\n%s' "$expected")"
    listed=$(rpm_files "$1" rtstamp-bash-builtin)
    echo "$listed"
    [ "$listed" = /usr/lib/bash/rtstamp ] || fail "the builtin's RPM holds more than /usr/lib/bash/rtstamp"
}

# Both installed into a folder of their own, the executable runs and bash
# loads the builtin from there.
rpm_installed() { # top
    local root=$PWD/build-ci-rpm/root
    rm -rf "$root"
    mkdir -p "$root"
    # The folder has no rpm database of bash, and its own of these two only.
    rpm --root "$root" --initdb
    rpm --root "$root" -i --nodeps "$1"/RPMS/*/rtstamp-*.rpm
    [ "$("$root/usr/bin/rtstamp" d 1 0 2 5)" = 1.000000005 ] || fail "the installed executable does not give 1.000000005"
    BASH_LOADABLES_PATH=$root/usr/lib/bash bash -c 'enable -f rtstamp rtstamp && rtstamp -v x d 1 0 2 5 && [ "$x" = 1.000000005 ]' ||
        fail "bash does not load the installed builtin, or it does not give 1.000000005"
    echo "installed: the executable and the builtin give 1.000000005"
}

stage_rpm() { # the RPM recipe that the source tarball carries: rpmbuild -ta in a fresh folder builds both RPMs, %check runs the whole suite, the builtin requires this bash's release
    local top=$PWD/build-ci-rpm/top tarball version
    needs_tools cmake git rpmbuild rpm
    rm -rf build-ci-rpm
    cmake -S . -B build-ci-rpm/build -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-ci-rpm/build --target source_tarball >/dev/null
    version=$(cache_value build-ci-rpm/build CMAKE_PROJECT_VERSION)
    tarball=build-ci-rpm/build/rtstamp-$version.tar.gz
    # Debian's rpm database holds none of what dpkg installed, and so none
    # of the build dependencies, which rpmbuild would then find missing.
    logged build-ci-rpm/rpmbuild.log rpmbuild -ta --nodeps --define "_topdir $top" "$tarball"
    check "rpmbuild -ta made the executable's RPM and the builtin's" rpm_built "$top"
    check "%check ran the whole suite" rpm_check_ran build-ci-rpm/rpmbuild.log
    check "the builtin's RPM alone requires bash, of this bash's release" rpm_requires "$top"
    check "each RPM holds what it should, the documentation in one folder" rpm_contents "$top"
    check "installed, the executable runs and bash loads the builtin" rpm_installed "$top"
}

# Three distributions' default flags, as their package builds hand them
# to cmake in the environment, as far as Debian 12's gcc 12 and clang 14
# know them: a row a build, its fields apart by |: the name, the C and C++
# compilers, the C library that the executable must link, CFLAGS (also
# CXXFLAGS), LDFLAGS, and configure options beyond the common ones, where
# VERSION is the release.
distribution_table=(
    "fedora|gcc g++|musl|-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall \
-Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -m64 \
-march=x86-64 -mtune=generic -fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer \
-mno-omit-leaf-frame-pointer|-Wl,-z,relro -Wl,--as-needed -Wl,-z,pack-relative-relocs -Wl,-z,now -Wl,--build-id=sha1|"
    "arch|gcc g++|musl|-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat \
-Werror=format-security -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer\
|-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -Wl,-z,pack-relative-relocs|"
    "gentoo|clang clang++|system|-O2 -pipe -flto=thin|-Wl,-O1 -Wl,--as-needed -fuse-ld=lld -flto=thin\
|-DCMAKE_INSTALL_DOCDIR=/usr/share/doc/rtstamp-VERSION"
)
# What the README claims of the executable, whatever the flags: a
# static-pie, its RELRO range read-only at run time, bound at start-up.
distribution_claims=(static-pie relro bind-now)

distribution_row() { # name
    local row
    for row in "${distribution_table[@]}"; do
        [ "${row%%|*}" != "$1" ] || { echo "$row"; return; }
    done
    fail "no row of distribution_table is named $1"
}

# The source tarball, unpacked into a fresh folder, built as the
# distribution's package build would, staged into DESTDIR; the README's
# claims among its hardening, and the whole suite, which checks all of it.
distribution_build() { # name
    local name compilers libc flags linker_flags options cc cxx folder=$PWD/build-ci-distributions/$1 version claim claimed
    IFS='|' read -r name compilers libc flags linker_flags options <<<"$(distribution_row "$1")"
    read -r cc cxx <<<"$compilers"
    version=$(basename "$source_tarball" .tar.gz)
    version=${version#rtstamp-}
    rm -rf "$folder"
    mkdir -p "$folder"
    tar -xzf "$source_tarball" -C "$folder"
    # shellcheck disable=SC2086 # one word an option
    CC=$cc CXX=$cxx CFLAGS=$flags CXXFLAGS=$flags LDFLAGS=$linker_flags cmake -S "$folder/rtstamp-$version" -B "$folder/build" \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
        ${options//VERSION/$version} >"$folder/configure.log"
    grep -E '^-- (C library|Hardening) of rtstamp' "$folder/configure.log"
    expect_cache "$folder/build" RTSTAMP_LIBC_USED "$libc"
    cmake --build "$folder/build" -j "$(ci_jobs)" >"$folder/build.log"
    claimed=$(claimed_hardening "$folder/build")
    for claim in "${distribution_claims[@]}"; do
        [[ " $claimed " == *" $claim "* ]] || fail "$name: configure applied $claimed, not $claim as the README claims"
    done
    ctest --test-dir "$folder/build" --output-on-failure --no-tests=error -j "$(ci_jobs)"
    # shellcheck disable=SC2086 # one word a claim
    claims_hold "$folder/build/tests/rtstamp_test" $claimed
    relro_holds_in_a_run "$folder/build/tests/rtstamp_test"
    DESTDIR=$folder/staged cmake --install "$folder/build" >/dev/null
    test -x "$folder/staged/usr/bin/rtstamp" || fail "$name: DESTDIR holds no usr/bin/rtstamp"
    if [[ $options == *CMAKE_INSTALL_DOCDIR* ]]; then
        test -f "$folder/staged/usr/share/doc/rtstamp-$version/examples/time_steps.sh" ||
            fail "$name: the examples are not in the absolute CMAKE_INSTALL_DOCDIR under DESTDIR"
    fi
    echo "$name: built from the source tarball, hardened as claimed, the whole suite passed, staged in DESTDIR"
}

# In a mount namespace of its own, with Debian's musl folders hidden, a
# build with the PATH and configure options given.
musl_hidden_build() { # folder multiarch name path option...
    mount --bind "$1/empty" "/usr/lib/$2" && mount --bind "$1/empty" "/usr/include/$2" &&
        PATH=$4 cmake -S . -B "$1/$3" -DBUILD_TESTING=OFF -DRTSTAMP_BASH_BUILTIN=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
            "${@:5}" >"$1/$3.log" && PATH=$4 cmake --build "$1/$3" >/dev/null
}

# musl where another distribution puts it: Debian's files copied into a
# prefix of their own, with a musl-gcc wrapper that names gcc's driver file,
# and Debian's own folders hidden in a mount namespace of the build's. It
# is found through the wrapper on PATH, and through MUSL_GCC_SPECS without
# it; the executable links it, and configure says which file it used. A
# tree of the tests, outside the namespace, checks each one's hardening.
distribution_musl_elsewhere() {
    local folder=$PWD/build-ci-distributions/musl-elsewhere multiarch driver_file way path options found
    multiarch=$(gcc -print-multiarch | sed 's/-gnu/-musl/')
    driver_file=$folder/usr/lib/musl/lib/musl-gcc.specs
    [ -f "/usr/lib/$multiarch/musl-gcc.specs" ] || fail "no musl to copy in /usr/lib/$multiarch: Debian's musl-dev is missing"
    rm -rf "$folder"
    mkdir -p "$folder/usr/lib/musl/lib" "$folder/usr/lib/musl/include" "$folder/bin" "$folder/empty"
    cp -a "/usr/lib/$multiarch/." "$folder/usr/lib/musl/lib/"
    cp -a "/usr/include/$multiarch/." "$folder/usr/lib/musl/include/"
    sed -i "s|/usr/include/$multiarch|$folder/usr/lib/musl/include|g; s|/usr/lib/$multiarch|$folder/usr/lib/musl/lib|g" "$driver_file"
    # shellcheck disable=SC2016 # the wrapper's own expansions
    printf '#!/bin/sh\nexec "${REALGCC:-gcc}" "$@" -specs "%s"\n' "$driver_file" >"$folder/bin/musl-gcc"
    chmod +x "$folder/bin/musl-gcc"
    for way in wrapper cache; do
        if [ "$way" = wrapper ]; then
            path=$folder/bin:$PATH options=() found="named by $folder/bin/musl-gcc"
        else
            path=$PATH options=("-DMUSL_GCC_SPECS=$driver_file") found="named by MUSL_GCC_SPECS"
        fi
        unshare -m bash -c "$(declare -f musl_hidden_build); musl_hidden_build \"\$@\"" musl-elsewhere \
            "$folder" "$multiarch" "$way" "$path" "${options[@]}"
        grep '^-- C library of rtstamp' "$folder/$way.log"
        expect_cache "$folder/$way" RTSTAMP_LIBC_USED musl
        grep -q -F "through $driver_file ($found)" "$folder/$way.log" || fail "configure does not say that it used $driver_file, and how it found it"
        grep -q -F -- "-specs=$driver_file" "$folder/$way/CMakeFiles/rtstamp.dir/link.txt" || fail "rtstamp was not linked through $driver_file"
        links_no_glibc "$folder/$way/rtstamp"
        env -i "$folder/$way/rtstamp" d 1 0 2 0
        cmake -S . -B "$folder/$way-tests" -DBUILD_TESTING=ON -DRTSTAMP_TESTED_BUILD="$folder/$way" >/dev/null
        cmake --build "$folder/$way-tests" -j "$(ci_jobs)" --target rtstamp_test >/dev/null
        # shellcheck disable=SC2046 # one word a claim
        claims_hold "$folder/$way-tests/tests/rtstamp_test" $(claimed_hardening "$folder/$way")
        relro_holds_in_a_run "$folder/$way-tests/tests/rtstamp_test"
    done
}

stage_distributions() { # the source tarball built with Fedora's, Arch's and Gentoo's default flags (clang, thin LTO), hardened as claimed, the whole suite each; musl found where another distribution puts it
    local item jobs=() source_folder=build-ci-distributions/source
    needs_root "hide Debian's musl in a mount namespace"
    needs_tools cmake make gcc g++ clang clang++ ld.lld git tar file unshare mount
    rm -rf build-ci-distributions
    cmake -S . -B "$source_folder" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$source_folder" --target source_tarball >/dev/null
    export source_tarball
    source_tarball=$(ls "$PWD/$source_folder"/rtstamp-*[0-9].tar.gz)
    for item in "${@:-${distribution_items[@]}}"; do
        if [ "$item" = musl-elsewhere ]; then
            jobs+=("$item" distribution_musl_elsewhere)
        else
            jobs+=("$item" "distribution_build $item")
        fi
    done
    in_parallel build-ci-distributions show_whole "${jobs[@]}"
}
