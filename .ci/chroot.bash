# SPDX-License-Identifier: MIT
# Fresh minbase chroots of Debian releases for .ci/run, made by debootstrap
# from the mirror that this machine's apt uses. A pristine chroot is kept
# as a tarball in RTSTAMP_CHROOT_CACHE between runs; a missing one is made
# again. Everything mounted into a chroot is mounted inside a mount
# namespace of its own, so the mounts end with the process on every path.

chroot_cache=${RTSTAMP_CHROOT_CACHE:-/var/cache/rtstamp-ci}

# The code name of the Debian release this runs on.
debian_release() {
    sed -n 's/^VERSION_CODENAME=//p' /etc/os-release
}

# The mirror that serves this machine's own release.
debian_mirror() {
    # shellcheck disable=SC2016 # apt's format, not the shell's
    apt-get indextargets --format '$(REPO_URI)' "RELEASE: $(debian_release)" "COMPONENT: main" | sort -u | head -1
}

# Fails where anything is still mounted at or under the folder.
nothing_mounted_in() { # folder
    local folder
    folder=$(realpath -m "$1")
    if awk -v folder="$folder" '$2 == folder || index($2, folder "/") == 1 { found = 1; print } END { exit !found }' \
        /proc/mounts >&2; then
        echo "still mounted in $folder: it stays where it is" >&2
        return 1
    fi
}

remove_chroot() { # folder
    [ -e "$1" ] || return 0
    nothing_mounted_in "$1"
    rm -rf "$1"
}

# Prints the path of the release's pristine tarball, made first if missing.
pristine_chroot() { # release
    local tarball=$chroot_cache/$1.tar root
    if [ ! -f "$tarball" ]; then
        mkdir -p "$chroot_cache"
        root=$(mktemp -d "$chroot_cache/$1.XXXXXX")
        # debootstrap mounts /proc and /sys into the chroot itself.
        if ! unshare --mount debootstrap --variant=minbase "$1" "$root" "$(debian_mirror)" >"$root.log" 2>&1; then
            tail -20 "$root.log" >&2
            remove_chroot "$root"
            return 1
        fi
        if [ "$1" = sid ] || [ "$1" = unstable ]; then
            # This build network's mirror serves unstable as a snapshot
            # whose Release file is past its Valid-Until date; Debian's own
            # mirrors need none of this.
            echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99snapshot"
        fi
        rm -f "$root"/var/cache/apt/archives/*.deb
        tar -C "$root" -cf "$tarball.new" . && mv "$tarball.new" "$tarball"
        remove_chroot "$root"
        rm -f "$root.log"
    fi
    echo "$tarball"
}

# A fresh chroot of the release in the folder, in place of whatever was
# there. Its / is open to all, as a root should be: apt fetches, and man-db
# runs, as users of their own.
fresh_chroot() { # release folder
    local tarball
    tarball=$(pristine_chroot "$1")
    remove_chroot "$2"
    mkdir -p "$2"
    tar -C "$2" -xf "$tarball"
    chmod 755 "$2"
    # What may change what is installed says where it is.
    touch "$2/etc/rtstamp-ci-chroot"
    # Several chroots with everything the README installs fill a disk
    # soon enough without apt's copy of each package.
    echo 'APT::Keep-Downloaded-Packages "false";' >"$2/etc/apt/apt.conf.d/99rtstamp-ci"
}

# Fails outside a chroot that fresh_chroot made.
in_a_ci_chroot() {
    [ -e /etc/rtstamp-ci-chroot ] || { echo "this runs only in a chroot of .ci/chroot.bash" >&2; return 1; }
}

# Runs the command as root in the chroot, with /proc, /dev, /dev/pts and
# /sys mounted for as long as it runs, and a plain environment.
in_chroot() { # folder command...
    local root=$1
    shift
    # shellcheck disable=SC2016 # for the bash in the namespace
    unshare --mount -- /bin/bash -euc '
        root=$1
        shift
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --bind /dev "$root/dev"
        mount --bind /dev/pts "$root/dev/pts"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive "$@"' in_chroot "$root" "$@"
}
