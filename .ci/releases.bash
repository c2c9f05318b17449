# SPDX-License-Identifier: MIT
# Stage releases: the checks again in fresh chroots of every maintained
# Debian release, made by mmdebstrap, each holding a clone alone: there
# the Quick start's two commands must pass by themselves, and then what
# the other checks need is installed and they run.

# What the checks on every release add to the Prerequisites' first line,
# which they install after the Quick start, the builds with other
# distributions' flags among them; what wrap-and-sort needs; what the
# cross builds need.
release_compiler_packages=(file clang libclang-rt-dev lld git clang-tidy cppcheck)
wrap_and_sort_packages=(devscripts python3-debian)
cross_packages=(cmake make g++ pkgconf libgtest-dev file qemu-user-static g++-arm-linux-gnueabihf g++-i686-linux-gnu
    g++-aarch64-linux-gnu g++-s390x-linux-gnu)

# In a fresh chroot of the release that holds the packages, none for an
# empty list, and the clone in build-ci-releases/rtstamp, the commands run
# there as root, where the Quick start installs what it names.
in_fresh_release() { # release includes commands
    debian_strap "$1" --variant=minbase ${2:+"--include=$2"} \
        --customize-hook="copy-in $PWD/build-ci-releases/rtstamp /root" \
        --customize-hook="chroot \"\$1\" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            CI=true RTSTAMP_CI_CLONE=1 RTSTAMP_CI_FRESH=1 DEBIAN_FRONTEND=noninteractive RTSTAMP_CI_JOBS=$(ci_jobs) \
            /bin/bash -c 'cd /root/rtstamp && $3'" /dev/null
}

# The newcomer check: in a tree that holds only the clone, the Quick
# start's two commands alone. Then the Prerequisites' first line and what
# the compiler checks add, and those checks; of the distributions' items,
# the flag sets alone: a chroot's root is no mount point, and unshare
# cannot give the musl check a mount namespace of its own there.
release_checks() { # release
    local release=$1 checks="prerequisites_resolve builds distributions fedora arch gentoo tidy cppcheck" extra=("${release_compiler_packages[@]}") newcomer
    newcomer=$(prerequisite_packages 1)
    # Debian 12's wrap-and-sort sorts debhelper-compat among the other
    # build-dependencies, where the newer ones put it first.
    if [ "$release" != bookworm ]; then
        checks+=" wrap_and_sort"
        extra+=("${wrap_and_sort_packages[@]}")
    fi
    in_fresh_release "$release" "" "bash .ci/run tests && apt-get install -y -q --no-install-recommends \
        $newcomer ${extra[*]} && bash .ci/run $checks"
}

# What stage releases shows of a release's checks: the lines that name
# each check and its outcome, and the end of the log of one that failed.
show_release() { # name output status
    grep -E '^(=== passed|--- |[0-9]+% tests passed|-- Hardening of rtstamp|the README.s Prerequisites resolve|wrap-and-sort)' "$2" | sed "s/^/$1: /" || true
    (($3 == 0)) || { tail -40 "$2"; echo "the checks on $1 failed: $2"; }
}

stage_releases() { # Debian 12, 13 and unstable in fresh chroots: the Quick start alone where only a clone is; then the Prerequisites resolve, the builds, the builds with other distributions' flags, tidy, cppcheck; the README's sections on 13; the cross builds on unstable
    local chosen=("${@:-${releases[@]}}") jobs=() release status=0 newcomer
    needs_root "make chroots with mmdebstrap"
    needs_tools mmdebstrap git
    rm -rf build-ci-releases
    mkdir -p build-ci-releases
    git clone -q . build-ci-releases/rtstamp
    for release in "${chosen[@]}"; do
        jobs+=("$release" "release_checks $release")
    done
    if [[ " ${chosen[*]} " == *" trixie "* ]]; then
        newcomer=$(prerequisite_packages 1)
        jobs+=(readme "in_fresh_release trixie $(tr -s ' ' , <<<"${newcomer% }") 'bash .ci/run readme_sections'")
    fi
    # The cross builds on after a failure.
    set +e
    in_parallel build-ci-releases show_release "${jobs[@]}"
    status=$?
    if [[ " ${chosen[*]} " == *" sid "* ]]; then
        # Unstable's qemu-user names its programs without -static. The
        # emulated suites run alone: under the load of the other releases'
        # checks, one was once ended by a signal whose sender was not found.
        in_parallel build-ci-releases show_release sid-cross \
            "in_fresh_release sid $(IFS=,; echo "${cross_packages[*]}") 'bash .ci/run cross'"
        status=$((status | $?))
    fi
    set -e
    ((status == 0)) || fail "the checks on some releases failed"
}
