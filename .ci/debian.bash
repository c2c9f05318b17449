# SPDX-License-Identifier: MIT
# Debian's own machinery for .ci/run: base tarballs made by mmdebstrap
# from the mirror that this machine's apt uses, sbuild in unshare mode as
# a build user, autopkgtest in an unshare testbed, and throwaway chroots
# for anything else, which mmdebstrap makes, mounts and removes itself.

# Debian 12 (oldstable), 13 (stable) and unstable, where a package must
# build to enter Debian.
releases=(bookworm trixie sid)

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

# The images that sbuild and autopkgtest start from, made once into the
# folder: buildd-RELEASE.tar for sbuild, with build-essential, and
# minbase-RELEASE.tar.gz for testbeds, with nothing that a package does
# not declare. The folder's top is open to all, as sbuild's user and
# autopkgtest's unshare need.
base_tarballs() { # folder
    local release variant pids=()
    mkdir -p "$1"
    chmod 755 "$1"
    for release in "${releases[@]}"; do
        for variant in buildd minbase; do
            local tarball=$1/$variant-$release.tar
            [ "$variant" = minbase ] && tarball+=.gz
            [ -f "$tarball" ] && continue
            # The sbuild image of this machine's release also knows armhf,
            # for the cross build: sbuild's cross resolver is built against
            # this release's apt.
            local architectures
            architectures=$(dpkg --print-architecture)
            [ "$release-$variant" = "$(debian_release)-buildd" ] && architectures+=,armhf
            debian_strap "$release" --variant="$variant" --architectures="$architectures" "$tarball" >"$tarball.log" 2>&1 &
            pids+=($!)
        done
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || { tail -n 20 "$1"/*.log >&2; return 1; }
    done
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
# release's own.
sbuild_package() { # folder release dsc [sbuild options...]
    local folder=$1 release=$2 dsc=$3
    shift 3
    mkdir -p "$folder"
    chown "$build_user" "$folder"
    (cd "$folder" && runuser -u "$build_user" -- sbuild --chroot-mode=unshare --dist=unstable \
        --chroot="$(dirname "$folder")/buildd-$release.tar" --no-run-piuparts --no-run-autopkgtest "$@" "$dsc")
}

# What the release's lintian said in the build log of sbuild, less what it
# was told to accept: each tag on a line of its own, nothing when clean.
lintian_tags() { # build-log accepted-pattern
    sed -n '/^Running lintian\.\.\.$/,/^+---/p' "$1" | grep -E '^[EWI]: rtstamp' | grep -v -E "$2" || true
}
