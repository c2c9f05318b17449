# SPDX-License-Identifier: MIT
# The Debian packages as Debian builds and tests them: base tarballs made
# by mmdebstrap from the mirror that this machine's apt uses, sbuild in
# unshare mode as a build user, lintian, autopkgtest in an unshare
# testbed, piuparts, and throwaway chroots of every release for the
# installs and upgrades across releases.

# The images that sbuild and autopkgtest start from, made once into the
# folder: buildd-RELEASE.tar for sbuild, with build-essential, and
# minbase-RELEASE.tar.gz for testbeds, with nothing that a package does
# not declare. The folder's top is open to all, as sbuild's user and
# autopkgtest's unshare need.
base_tarballs() { # folder
    local release variant tarball architectures jobs=()
    mkdir -p "$1"
    chmod 755 "$1"
    for release in "${releases[@]}"; do
        for variant in buildd minbase; do
            tarball=$1/$variant-$release.tar
            [ "$variant" = minbase ] && tarball+=.gz
            [ -f "$tarball" ] && continue
            # The sbuild image of this machine's release also knows armhf,
            # for the cross build: sbuild's cross resolver is built against
            # this release's apt.
            architectures=$(dpkg --print-architecture)
            [ "$release-$variant" = "$(debian_release)-buildd" ] && architectures+=,armhf
            jobs+=("$variant-$release" "debian_strap $release --variant=$variant --architectures=$architectures $(printf %q "$tarball")")
        done
    done
    ((${#jobs[@]} == 0)) || in_parallel "$1/tarballs" show_failure "${jobs[@]}"
}

# sbuild's user: unshare mode runs as one, with subordinate ids. Root's
# own come first in /etc/subuid and /etc/subgid, where autopkgtest's
# unshare (util-linux's --map-auto) takes the first range it finds.
build_user=rtstamp-ci
ensure_build_user() {
    local file
    id "$build_user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$build_user"
    for file in /etc/subuid /etc/subgid; do
        touch "$file"
        grep -q "^$build_user:" "$file" || echo "$build_user:100000:65536" >>"$file"
        grep -q '^root:' "$file" || echo 'root:300000:65536' >>"$file"
        { grep '^root:' "$file"; grep -v '^root:' "$file"; } >"$file.new"
        cat "$file.new" >"$file"
        rm "$file.new"
    done
}

# sbuild as the build user, in the folder, on the base tarball of the
# release. The package's own lintian runs in the build chroot: the
# release's own, whose status sbuild's then carries, as the sbuild.conf
# beside the base tarballs asks (written by stage packages).
sbuild_package() { # folder release dsc [sbuild options...]
    local folder=$1 release=$2 dsc=$3
    shift 3
    mkdir -p "$folder"
    chown "$build_user" "$folder"
    (cd "$folder" && SBUILD_CONFIG=$(dirname "$folder")/sbuild.conf runuser -u "$build_user" -- sbuild --chroot-mode=unshare --dist=unstable \
        --chroot="$(dirname "$folder")/buildd-$release.tar" --jobs="$(ci_jobs)" --no-run-piuparts --no-run-autopkgtest "$@" "$dsc")
}

# For people, what the release's lintian said in the build log of sbuild:
# its tags, one line.
lintian_tags() { # build-log
    local tags
    tags=$(sed -n '/^Running lintian\.\.\.$/,/^+---/p' "$1" | grep -E '^[EWIP]: rtstamp' || true)
    echo "${tags:-no tag}" | tr '\n' ' '
    echo
}

# The source package as the README makes it, in a fresh clone: prints
# the path of its .dsc.
source_package() { # folder
    rm -rf "$1/source"
    mkdir -p "$1/source"
    git clone -q . "$1/source/rtstamp"
    logged "$1/source.log" source_package_in "$1/source/rtstamp"
    ls "$PWD/$1"/source/rtstamp_*.dsc
}

# The release before this one, as it stood right before the commit that
# began this one in debian/changelog, its source package made as this
# README makes one: prints the path of its .dsc.
previous_source_package() { # folder
    local current previous commit began=""
    current=$(dpkg-parsechangelog -S Version)
    previous=$(dpkg-parsechangelog -o 1 -c 1 -S Version)
    for commit in $(git rev-list HEAD -- debian/changelog); do
        git show "$commit:debian/changelog" | head -1 | grep -qF "rtstamp ($current)" || break
        began=$commit
    done
    if [ -z "$began" ] || ! git show "$began^:debian/changelog" | head -1 | grep -qF "rtstamp ($previous)"; then
        echo "no commit holds $previous right before $current began" >&2
        return 1
    fi
    rm -rf "$1/previous"
    mkdir -p "$1/previous"
    git clone -q . "$1/previous/rtstamp"
    git -C "$1/previous/rtstamp" checkout -q "$began^"
    logged "$1/previous.log" source_package_in "$1/previous/rtstamp"
    ls "$PWD/$1"/previous/rtstamp_*.dsc
}

# lintian's options on the release: its status is the verdict, on its
# errors and warnings, and on unstable on its notes (I:) too. The lintian
# of an older release is older than the fields and the policy that the
# package follows, which are unstable's: the tags it gives for those alone
# are suppressed, and named.
lintian_options() { # release
    case $1 in
    # They also take the static-pie for a shared library that names no
    # library, where unstable's knows it for the static executable that it
    # is.
    bookworm) echo '--fail-on error,warning --suppress-tags newer-standards-version,unknown-field,shared-library-lacks-prerequisites' ;;
    trixie) echo '--fail-on error,warning --suppress-tags newer-standards-version,shared-library-lacks-prerequisites' ;;
    *) echo '--fail-on error,warning,info' ;;
    esac
}

# The package of each release, built by sbuild on that release, lintian
# there, then autopkgtest in a bare testbed of it.
package_on() { # folder release dsc
    local folder=$1 release=$2 dsc=$3 log
    logged "$folder/$release.log" sbuild_package "$folder/$release" "$release" "$dsc" --run-lintian \
        --lintian-opts="--pedantic --display-info $(lintian_options "$release")"
    log=$(ls "$folder/$release"/rtstamp_*_amd64.build)
    test_summary "$log"
    dpkg-deb -x "$folder/$release"/rtstamp_*_amd64.deb "$folder/$release/unpacked"
    echo "lintian on $release ($(lintian_options "$release")): $(lintian_tags "$log")"
    logged "$folder/$release-autopkgtest.log" autopkgtest -U --summary-file="$folder/$release-autopkgtest.summary" \
        "$dsc" "$folder/$release"/rtstamp{,-bash-builtin}_*_amd64.deb -- unshare -t "$folder/minbase-$release.tar.gz"
    cat "$folder/$release-autopkgtest.summary"
}

# Without musl, as where Debian does not build it: glibc, statically,
# and every test passes.
package_without_musl() { # folder dsc
    local folder=$1/nomusl
    logged "$folder.log" sbuild_package "$folder" sid "$2" --profiles=pkg.rtstamp.nomusl --no-run-lintian
    test_summary "$(ls "$folder"/rtstamp_*_amd64.build)"
    dpkg-deb -x "$folder"/rtstamp_*_amd64.deb "$folder/unpacked"
    dpkg-deb -f "$folder"/rtstamp_*_amd64.deb Static-Built-Using | grep '^glibc '
    # Not a bare "!", which set -e passes over, as it did here before.
    if ! file -b "$folder/unpacked/usr/bin/rtstamp" | grep -E 'static(-pie|ally) linked'; then
        echo "the executable without musl is not static" >&2
        return 1
    fi
    grep -q -a 'GLIBC_' "$folder/unpacked/usr/bin/rtstamp"
    [ "$("$folder/unpacked/usr/bin/rtstamp" d 1 0 2 0)" = 1.000000000 ]
    echo "without musl: glibc, static, and the tests pass"
}

# Cross-built for armhf, as a cross buildd would, on this machine's
# release, whose apt the cross resolver of its sbuild is built for.
package_for_armhf() { # folder dsc
    local folder=$1/armhf package kind file
    logged "$folder.log" sbuild_package "$folder" "$(debian_release)" "$2" --host=armhf --profiles=cross,nocheck \
        --run-lintian --lintian-opts="--pedantic --display-info $(lintian_options "$(debian_release)")"
    echo "lintian on armhf: $(lintian_tags "$(ls "$folder"/rtstamp_*_armhf.build)")"
    for package in "$folder"/rtstamp{,-bash-builtin}_*_armhf.deb; do
        dpkg-deb -f "$package" Package Architecture Depends
        dpkg-deb -x "$package" "$folder/unpacked"
    done
    # 32 bits, little endian, ARM, and EABI version 5, as file reads them.
    for file in usr/bin/rtstamp usr/lib/bash/rtstamp; do
        kind=$(file -b "$folder/unpacked/$file")
        echo "$file: $kind"
        if [[ $kind != "ELF 32-bit LSB "*", ARM, EABI5 version 1 "* ]]; then
            echo "$file is no 32-bit little-endian ARM file of EABI version 5" >&2
            return 1
        fi
    done
    [ "$(qemu-arm-static "$folder/unpacked/usr/bin/rtstamp" d 1 999999999 9223372036854775807 0)" = \
        "9223372036854775805.000000001" ] || { echo "not the exact difference under qemu" >&2; return 1; }
    echo "armhf: ARM executable and ARM builtin, lintian-clean, the exact difference under qemu"
}

# The release before, built on unstable, for the upgrade from it.
previous_package() { # folder dsc
    logged "$1/previous.log" sbuild_package "$1/previous" sid "$2" --profiles=nocheck --no-run-lintian
    echo "built $(basename "$(ls "$1"/previous/rtstamp_*_amd64.deb)")"
}

# On unstable, both packages installed and purged, and the upgrade from
# the release before, where rtstamp held the builtin, to both: the file
# moves to rtstamp-bash-builtin. piuparts' status is the verdict; it skips
# the upgrade, passing, when apt knows no package by the names tested, so
# a script of its own marks, at the end of the upgrade test, that it ran.
piuparts_on_sid() { # folder
    local folder=$1 repository=$1/previous-repository scripts=$1/piuparts-scripts
    mkdir -p "$repository" "$scripts"
    cp "$folder"/previous/rtstamp_*_amd64.deb "$repository/"
    (cd "$repository" && dpkg-scanpackages . >Packages 2>/dev/null)
    # shellcheck disable=SC2016 # for the script's own shell
    printf '#!/bin/sh\n[ "$PIUPARTS_TEST" != upgrade ] || touch '\''%s/upgrade-tested'\''\n' "$repository" >"$scripts/post_test_mark"
    chmod 755 "$scripts/post_test_mark"
    rm -f "$repository/upgrade-tested"
    # Unstable's debconf leaves this folder behind whatever is purged, and
    # Debian 12's piuparts does not know it yet.
    logged "$folder/piuparts.log" unshare --mount -- piuparts -d sid -m "$(debian_mirror)" -b "$folder/minbase-sid.tar.gz" \
        --ignore=/var/cache/debconf/tmp.ci/ --extra-repo="deb [trusted=yes] file://$repository ./" \
        --bindmount="$repository" --scriptsdir="$scripts" "$folder"/sid/rtstamp{,-bash-builtin}_*_amd64.deb
    [ -f "$repository/upgrade-tested" ] || { echo "piuparts did not test the upgrade: $folder/piuparts.log" >&2; return 1; }
    echo "piuparts on sid: install and purge of both, and the upgrade from $(basename "$repository"/rtstamp_*.deb .deb)"
}

# Each release's packages, tried in a fresh minbase chroot of another
# release: the executable's installs and runs on every release, whatever
# its bash; where dpkg accepts the builtin's, the builtin loads there and
# reads the clock; where dpkg refuses it, the executable stays, and whether
# the refusal spared a failure.
try_packages() { # release... (their packages in /tmp/matrix/RELEASE)
    local built builtin verdict
    for built in "$@"; do
        logged /tmp/dpkg.log dpkg -i /tmp/matrix/"$built"/rtstamp_*.deb
        builtin=$(ls /tmp/matrix/"$built"/rtstamp-bash-builtin_*.deb)
        if dpkg -i "$builtin" >/tmp/dpkg.log 2>&1; then
            # shellcheck disable=SC2016 # for this bash
            if ! bash -c 'enable -f rtstamp rtstamp && rtstamp -v x n && rtstamp d $x $x' >/tmp/run.log 2>&1 ||
                ! grep -qx '0.000000000' /tmp/run.log; then
                cat /tmp/dpkg.log /tmp/run.log
                return 1
            fi
            verdict="builtin accepted; it loads and reads the clock"
        else
            # Unpacked and left unconfigured is dpkg's refusal for a
            # dependency; anything else is a failure of its own.
            [ "$(dpkg-query -W -f='${db:Status-Abbrev}' rtstamp-bash-builtin)" = "iU " ] || { cat /tmp/dpkg.log; return 1; }
            verdict="builtin refused: bash $(dpkg-query -W -f='${Version}' bash) is not $(dpkg-deb -f "$builtin" Depends |
                grep -o 'bash ([^)]*), bash ([^)]*)')"
            rm -rf /tmp/unpacked
            dpkg-deb -x "$builtin" /tmp/unpacked
            # Of another release of bash, the load hook refuses it in its
            # own words, whichever release is the newer.
            if bash -c 'enable -f /tmp/unpacked/usr/lib/bash/rtstamp rtstamp' >/tmp/run.log 2>&1; then
                verdict+="; it would load"
            elif grep -q 'rtstamp: built for bash [0-9.]*, cannot load into bash [0-9.]*$' /tmp/run.log; then
                verdict+="; it would not load: $(grep -o 'built for bash .*' /tmp/run.log)"
            else
                cat /tmp/run.log
                return 1
            fi
        fi
        if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' rtstamp)" != "ii " ] || [ "$(rtstamp d 1 0 2 500000000)" != 1.500000000 ]; then
            echo "the executable is not installed and working beside the builtin of $built"
            return 1
        fi
        dpkg --purge rtstamp-bash-builtin rtstamp >/dev/null
        printf '%-9s %-9s %s\n' "$built" "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" "executable runs; $verdict"
    done
}

# The rows of the matrix that a release's chroot printed, or the end of its
# log where it failed.
show_matrix_rows() { # name output status
    grep -E '^(bookworm|trixie|sid) ' "$2" || true
    (($3 == 0)) || { echo "on $1:"; tail -30 "$2"; }
}

install_matrix() { # folder release...
    local on built jobs=() releases=("${@:2}")
    for built in "${releases[@]}"; do
        mkdir -p "$1/matrix/$built"
        cp "$1/$built"/rtstamp{,-bash-builtin}_*_amd64.deb "$1/matrix/$built/"
    done
    { declare -f logged try_packages; echo "try_packages ${releases[*]}"; } >"$1/matrix/try_packages.bash"
    for on in "${releases[@]}"; do
        # shellcheck disable=SC2016 # for mmdebstrap's hook
        jobs+=("$on" "debian_strap $on --variant=minbase --customize-hook='copy-in $1/matrix /tmp' \
            --customize-hook='chroot \"\$1\" /bin/bash -e /tmp/matrix/try_packages.bash' /dev/null")
    done
    printf '%-9s %-9s %s\n' "built on" "installed" "what dpkg did with the executable and the builtin"
    in_parallel "$1/matrix-logs" show_matrix_rows "${jobs[@]}"
}

# In the chroot: the executable works, and each package is in the state
# that dpkg's database has for it, "installed" or "not-installed" (or
# forgotten, as dpkg forgets a removed package that has no conffiles).
expect_states() { # package=state...
    local entry state
    [ "$(rtstamp d 1 0 2 500000000)" = 1.500000000 ] || { echo "the executable does not work"; return 1; }
    for entry in "$@"; do
        state=$(dpkg-query -W -f='${db:Status-Status}' "${entry%=*}" 2>/dev/null || true)
        [ "${state:-not-installed}" = "${entry#*=}" ] || { echo "${entry%=*} is ${state:-forgotten}, not ${entry#*=}"; return 1; }
    done
}

# In a chroot of unstable with both packages installed, a bash of the next
# upstream release (this bash's own files, its version raised) from an
# archive through apt, then through dpkg: the executable's package stays
# installed and runs, and only the builtin's goes or breaks.
bash_transition() {
    local now newer
    logged /tmp/apt.log apt-get install -y -q /tmp/transition/rtstamp{,-bash-builtin}_*.deb
    mkdir -p /tmp/bash /tmp/archive
    (cd /tmp/bash && logged /tmp/apt.log apt-get download -q bash)
    now=$(ls /tmp/bash/bash_*.deb)
    newer=$(dpkg-deb -f "$now" Version | awk -F '[.-]' '{ print $1 "." $2 + 1 "-1" }')
    dpkg-deb -R "$now" /tmp/bash/tree
    sed -i "s/^Version: .*/Version: $newer/" /tmp/bash/tree/DEBIAN/control
    dpkg-deb -b /tmp/bash/tree "/tmp/archive/bash_${newer}_amd64.deb" >/dev/null
    (cd /tmp/archive && apt-ftparchive packages . >Packages)
    echo 'deb [trusted=yes] file:/tmp/archive ./' >/etc/apt/sources.list.d/next-bash.list
    logged /tmp/apt.log apt-get update -q
    echo "this bash $(dpkg-deb -f "$now" Version), the next $newer; the builtin's package depends on" \
        "$(dpkg-query -W -f='${Depends}' rtstamp-bash-builtin | grep -o 'bash ([^)]*), bash ([^)]*)')"

    # An upgrade keeps bash back, or takes it and removes the builtin's
    # package, whichever this apt does; an install of bash removes it.
    # README.Debian names the line that lists the removal: apt-get's, and
    # that of apt 3's apt.
    logged /tmp/apt.log apt-get full-upgrade -y -q
    if [ "$(dpkg-query -W -f='${Version}' bash)" = "$newer" ]; then
        expect_states rtstamp=installed rtstamp-bash-builtin=not-installed
        grep -q '^The following packages will be REMOVED:' /tmp/apt.log || { cat /tmp/apt.log; return 1; }
        echo "apt-get full-upgrade: bash $newer, rtstamp stays and runs, rtstamp-bash-builtin removed alone"
    else
        expect_states rtstamp=installed rtstamp-bash-builtin=installed
        echo "apt-get full-upgrade: bash kept back, both packages stay"
        logged /tmp/apt.log apt install -s -q bash
        grep -q '^REMOVING:' /tmp/apt.log || { cat /tmp/apt.log; return 1; }
        logged /tmp/apt.log apt-get install -y -q bash
        [ "$(dpkg-query -W -f='${Version}' bash)" = "$newer" ]
        expect_states rtstamp=installed rtstamp-bash-builtin=not-installed
        grep -q '^The following packages will be REMOVED:' /tmp/apt.log || { cat /tmp/apt.log; return 1; }
        echo "apt-get install bash: bash $newer, rtstamp stays and runs, rtstamp-bash-builtin removed alone; apt install lists it under REMOVING:"
    fi

    # Back to this bash and both packages, by dpkg; then dpkg installs the
    # next bash and leaves the builtin's package with a dependency that is
    # not met, which apt then removes, alone.
    rm /etc/apt/sources.list.d/next-bash.list
    logged /tmp/apt.log apt-get update -q
    logged /tmp/dpkg.log dpkg -i "$now" /tmp/transition/rtstamp-bash-builtin_*.deb
    expect_states rtstamp=installed rtstamp-bash-builtin=installed
    logged /tmp/dpkg.log dpkg -i "/tmp/archive/bash_${newer}_amd64.deb"
    expect_states rtstamp=installed rtstamp-bash-builtin=installed
    ! apt-get check -q >/dev/null 2>&1 || { echo "apt-get check finds no dependency broken"; return 1; }
    logged /tmp/apt.log apt-get --fix-broken install -y -q
    expect_states rtstamp=installed rtstamp-bash-builtin=not-installed
    echo "dpkg -i bash $newer: rtstamp stays and runs, rtstamp-bash-builtin breaks, and apt --fix-broken install removes it alone"
}

# In a chroot of unstable, from the release before, where rtstamp held the
# builtin, to this one's packages in an archive, as README.Debian says:
# apt-get upgrade, which installs no package that is new, keeps rtstamp
# back, and apt upgrade and apt-get full-upgrade bring both. Recommends
# are installed, as apt's own default has it, whatever mmdebstrap's hook
# says.
upgrade_from_previous() {
    local previous upgrade
    previous=$(dpkg-deb -f /tmp/upgrade/previous/rtstamp_*.deb Version)
    (cd /tmp/upgrade/archive && apt-ftparchive packages . >Packages)
    echo 'deb [trusted=yes] file:/tmp/upgrade/archive ./' >/etc/apt/sources.list.d/this-release.list
    logged /tmp/apt.log apt-get update -q
    for upgrade in "apt-get upgrade" "apt upgrade" "apt-get full-upgrade"; do
        logged /tmp/dpkg.log dpkg -i /tmp/upgrade/previous/rtstamp_*.deb
        # shellcheck disable=SC2086 # the command and its subcommand
        logged /tmp/apt.log $upgrade -y -q -o APT::Install-Recommends=true
        if [ "$upgrade" = "apt-get upgrade" ]; then
            [ "$(dpkg-query -W -f='${Version}' rtstamp)" = "$previous" ] || { cat /tmp/apt.log; return 1; }
            expect_states rtstamp=installed rtstamp-bash-builtin=not-installed
            echo "$upgrade: rtstamp $previous kept back"
        else
            [ "$(dpkg-query -W -f='${Version}' rtstamp)" != "$previous" ] || { cat /tmp/apt.log; return 1; }
            expect_states rtstamp=installed rtstamp-bash-builtin=installed
            echo "$upgrade: from rtstamp $previous to both packages"
        fi
        dpkg --purge rtstamp-bash-builtin rtstamp >/dev/null
    done
}

# The function, with expect_states, in a fresh minbase chroot of unstable
# that holds the folder NAME in /tmp; the lines of its log that match.
in_sid_chroot() { # folder name pattern function
    { echo 'set -euo pipefail'; declare -f logged expect_states "$4"; echo "$4"; } >"$1/$2/run.bash"
    logged "$1/$2.log" debian_strap sid --variant=minbase --include=apt-utils --customize-hook="copy-in $1/$2 /tmp" \
        --customize-hook="chroot \"\$1\" /bin/bash /tmp/$2/run.bash" /dev/null
    grep -E "$3" "$1/$2.log"
}

upgrade_on_sid() { # folder
    mkdir -p "$1/upgrade/previous" "$1/upgrade/archive"
    cp "$1"/previous/rtstamp_*_amd64.deb "$1/upgrade/previous/"
    cp "$1"/sid/rtstamp{,-bash-builtin}_*_amd64.deb "$1/upgrade/archive/"
    in_sid_chroot "$1" upgrade '^apt(-get)? [a-z-]+: ' upgrade_from_previous
}

bash_transition_on_sid() { # folder
    mkdir -p "$1/transition"
    cp "$1"/sid/rtstamp{,-bash-builtin}_*_amd64.deb "$1/transition/"
    in_sid_chroot "$1" transition '^(this bash|dpkg -i bash|apt-get (full-upgrade|install bash))' bash_transition
}

# sbuild's user reaches nothing under a folder that is closed to it, so
# the packages are built in one of their own, whose logs are kept.
packages_folder=
keep_packages_logs() {
    [ -n "$packages_folder" ] || return 0
    local build
    cp "$packages_folder"/*.log build-ci-packages/ 2>/dev/null || true
    # Each job's build log, named for the job: sid's and nomusl's have one name.
    for build in "$packages_folder"/*/*.build; do
        [ ! -f "$build" ] || cp "$build" "build-ci-packages/$(basename "$(dirname "$build")")-$(basename "$build")"
    done
    rm -rf "$packages_folder"
}

stage_build_user() { # the user and the subordinate ids that sbuild and autopkgtest need in unshare mode
    needs_root "add a user and subordinate ids"
    ensure_build_user
    echo "sbuild's user $build_user; subordinate ids: $(tr '\n' ' ' </etc/subuid)"
}

# The source packages of this commit and of the release before, copied
# into the folder that sbuild's user can read: sets dsc and previous.
source_packages() { # folder
    dsc=$(source_package build-ci-packages)
    previous=$(previous_source_package build-ci-packages)
    mkdir "$1/source" "$1/previous-source"
    cp "$(dirname "$dsc")"/rtstamp_* "$1/source/"
    cp "$(dirname "$previous")"/rtstamp_* "$1/previous-source/"
    dsc=$1/source/$(basename "$dsc")
    previous=$1/previous-source/$(basename "$previous")
    echo "source packages: $(basename "$dsc"), and the release before, $(basename "$previous")"
}

# One tree of the tests checks each release's executable in turn, copied
# to where its runner looks.
packages_hardened() { # release...
    local release claimed=$PWD/build-ci-packages/claimed
    mkdir -p "$claimed"
    for release in "$@"; do
        cp "$packages_folder/$release/unpacked/usr/bin/rtstamp" "$claimed/rtstamp"
        echo "$release:"
        shipped_claims_hold build-ci-packages/tests "$claimed/rtstamp"
    done
}

stage_packages() { # the Debian packages as Debian builds and tests them: sbuild and lintian on 12, 13 and unstable, autopkgtest in bare testbeds, without musl, the upgrade by piuparts and by apt and a new bash on unstable, cross for armhf on 12; each release's packages on the others
    local releases=("${@:-${releases[@]}}") dsc previous jobs=() release folder
    needs_root "build as sbuild's user in unshare mode"
    needs_tools sbuild mmdebstrap autopkgtest piuparts dpkg-source mk-origtargz
    stage_build_user
    rm -rf build-ci-packages
    mkdir -p build-ci-packages
    packages_folder=$(mktemp -d /var/tmp/rtstamp-ci-packages.XXXXXX)
    chmod 755 "$packages_folder"
    # sbuild fails where the release's lintian does.
    # shellcheck disable=SC2016 # perl, for sbuild
    echo '$lintian_require_success = 1; 1;' >"$packages_folder/sbuild.conf"
    trap keep_packages_logs EXIT
    source_packages "$packages_folder"
    base_tarballs "$packages_folder"
    folder=$(printf %q "$packages_folder")
    for release in "${releases[@]}"; do
        jobs+=("$release" "package_on $folder $release $(printf %q "$dsc")")
    done
    if [[ " ${releases[*]} " == *" sid "* ]]; then
        jobs+=(nomusl "package_without_musl $folder $(printf %q "$dsc")" previous "previous_package $folder $(printf %q "$previous")")
    fi
    if [[ " ${releases[*]} " == *" $(debian_release) "* ]]; then
        jobs+=(armhf "package_for_armhf $folder $(printf %q "$dsc")")
    fi
    in_parallel build-ci-packages show_whole "${jobs[@]}"
    check "each release's executable is a hardened static-pie, its RELRO range read-only in a run" \
        packages_hardened "${releases[@]}"
    jobs=(matrix "install_matrix $folder ${releases[*]}")
    if [[ " ${releases[*]} " == *" sid "* ]]; then
        jobs+=(piuparts "piuparts_on_sid $folder" bash-transition "bash_transition_on_sid $folder" upgrade "upgrade_on_sid $folder")
    fi
    in_parallel build-ci-packages show_whole "${jobs[@]}"
}
