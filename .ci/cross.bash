# SPDX-License-Identifier: MIT
# Stage cross: cross builds for other architectures, each tested by a
# native tree that runs the whole suite against it under qemu's user mode.

cross_items=(arm-linux-gnueabihf i686-linux-gnu aarch64-linux-gnu s390x-linux-gnu arm-dynamic debhelper)

# A cross build, and a native tree that runs the whole suite against it
# under the emulator that the cross build names.
cross_tree() { # triplet static|dynamic
    local tree=build-ci-cross-$1-$2
    # BUILD_TESTING: the cross tree builds the clocks that the native tree
    # preloads into its rtstamp; the tests are not built there.
    cmake -S . -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DRTSTAMP_TRIPLET="$1" -DBUILD_TESTING=ON \
        -DRTSTAMP_STATIC="$([ "$2" = static ] && echo ON || echo OFF)" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$tree.log"
    configured "$tree"
    no_install_hint "$tree.log"
    cmake --build "$tree" -j "$(ci_jobs)"
    file "$tree/rtstamp"
    cmake -S . -B "$tree-tests" -DBUILD_TESTING=ON -DRTSTAMP_TESTED_BUILD="$PWD/$tree" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build "$tree-tests" -j "$(ci_jobs)" --target rtstamp_test
    ctest --test-dir "$tree-tests" --output-on-failure --no-tests=error -j "$(ci_jobs)"
    # shellcheck disable=SC2046 # one word a claim
    claims_hold "$tree-tests/tests/rtstamp_test" $(claimed_hardening "$tree")
}

# Only a dynamic build's clock can be replaced, and there the test must
# have run, not been skipped: a reading past 2038 on a 32-bit target.
cross_arm_dynamic() {
    cross_tree arm-linux-gnueabihf dynamic
    gtest_passes build-ci-cross-arm-linux-gnueabihf-dynamic-tests/tests/rtstamp_test 'Reading.IsWhatTheClockGives/executable'
}

# armhf as debhelper configures it, without a toolchain file: the builtin
# is not built against the build machine's bash headers.
cross_debhelper() {
    cmake -S . -B build-ci-cross-debhelper -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=arm \
        -DCMAKE_CXX_COMPILER=arm-linux-gnueabihf-g++ -DPKG_CONFIG_EXECUTABLE=/usr/bin/arm-linux-gnueabihf-pkg-config \
        >build-ci-cross-debhelper.log
    configured build-ci-cross-debhelper
    expect_cache build-ci-cross-debhelper RTSTAMP_BASH_BUILTIN OFF
    no_install_hint build-ci-cross-debhelper.log
}

cross_item() { # item
    case $1 in
    arm-dynamic) cross_arm_dynamic ;;
    debhelper) cross_debhelper ;;
    *) cross_tree "$1" static ;;
    esac
}

# The items at once, each one's output shown whole when it ends.
stage_cross() { # armhf (32-bit, 64-bit time), i686, arm64, big-endian s390x static under qemu; armhf dynamic; a debhelper-style configure
    local item jobs=()
    needs_tools cmake make file arm-linux-gnueabihf-g++ i686-linux-gnu-g++ aarch64-linux-gnu-g++ s390x-linux-gnu-g++
    for item in "${@:-${cross_items[@]}}"; do
        jobs+=("$item" "cross_item $item")
    done
    in_parallel build-ci-cross show_whole "${jobs[@]}"
}
