# SPDX-License-Identifier: MIT
# The static checks: shellcheck, clang-tidy, cppcheck, clang-format, the
# core's headers, and the manual page's lint.

# The files that the checks name, beside the globs of format and tidy.
shell_scripts=(.ci/run .ci/*.bash cmake/source-tarball.sh bench/run bench/in_bash examples/step.sh examples/time_steps.sh
    examples/time_steps.bash tests/builtin_calls.sh debian/tests/installed debian/tests/examples debian/tests/executable-alone)
# What the musl executable compiles: the core and the executable's front end.
musl_compiled=(src/rtstamp.h src/internal.h src/rtstamp.cpp src/clock_reading.cpp src/time_difference.cpp src/outcome.cpp
    src/main.cpp src/deliver.h src/deliver.cpp src/relro.h src/relro.cpp)

stage_shellcheck() { # every shell script
    needs_tools shellcheck
    shellcheck -x "${shell_scripts[@]}"
    echo "shellcheck: no findings in ${shell_scripts[*]}"
}

stage_tidy() { # clang-tidy over src/, with the checks in .clang-tidy, the files at once
    needs_tools cmake clang-tidy
    cmake -S . -B build-ci-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
    printf '%s\n' src/*.cpp src/*.c | xargs -P "$(ci_jobs)" -n 1 clang-tidy --quiet -p build-ci-tidy ||
        fail "clang-tidy has findings"
    echo "clang-tidy: no findings in" src/*.cpp src/*.c
}

stage_cppcheck() { # cppcheck over src/, the builtin with bash's headers
    local bash_headers findings
    needs_tools cppcheck pkg-config
    # The outcome is the C struct that the builtin shares: it can have no
    # member initializers, and the C++ code value-initializes every one.
    cppcheck --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 --quiet \
        --suppress=uninitMemberVarNoCtor:src/rtstamp.h src/
    # The builtin once more as its build compiles it, with bash's headers,
    # whose own findings are bash's: cppcheck says what it cannot include
    # only as information, which fails here.
    bash_headers=$(pkg-config --cflags-only-I bash) || fail "pkg-config finds no bash headers: Debian's bash-builtins"
    # shellcheck disable=SC2086 # one word an option
    findings=$(cppcheck --enable=warning,style,performance,portability,missingInclude --std=c11 --error-exitcode=1 --quiet \
        $bash_headers -DHAVE_CONFIG_H -DSHELL --suppress='*:/usr/include/bash/*' --suppress=missingIncludeSystem src/bash_builtin.c 2>&1) ||
        fail "$(printf 'cppcheck on src/bash_builtin.c:\n%s' "$findings")"
    [ -z "$findings" ] || fail "$(printf 'cppcheck on src/bash_builtin.c with bash'"'"'s headers:\n%s' "$findings")"
    echo "cppcheck: no findings in src/, nor in src/bash_builtin.c with bash's headers ($bash_headers)"
}

stage_format() { # every C and C++ source that git tracks as .clang-format has it
    local sources
    needs_tools clang-format git
    sources=$(git ls-files '*.c' '*.cpp' '*.h')
    # shellcheck disable=SC2086 # one word a file
    clang-format --dry-run -Werror $sources
    echo "clang-format: every source is formatted: $(tr '\n' ' ' <<<"$sources")"
}

stage_core_headers() { # the core and the executable's front end include only the C library's headers
    # The executable compiles them against musl's headers, where C++'s are
    # not on the path; a system build would not notice one.
    ! grep -n -E '^#include <' "${musl_compiled[@]}" | grep -v -E ':#include <[a-z/]+\.h>$' ||
        fail "the core or the executable includes a header that is not the C library's"
    echo "they include only the C library's headers: ${musl_compiled[*]}"
}

stage_manual() { # the man page: mandoc lint and groff warnings
    local page=build-ci-manual/rtstamp.1 lint version
    needs_tools cmake mandoc groff man
    cmake -S . -B build-ci-manual -DBUILD_TESTING=OFF >/dev/null
    # mandoc's status is the verdict, from its style level up: below it,
    # the conventions of BSD's base system, which frown on any .Os
    # argument where the page names the tool and its version on purpose,
    # and ask for this machine's other pages in its database. groff warns
    # with status 0, so what it prints is the verdict.
    mandoc -Tlint -W style "$page" || fail "mandoc -Tlint -W style has findings"
    lint=$(groff -mandoc -ww -z "$page" 2>&1)
    [ -z "$lint" ] || fail "$(printf 'groff warns:\n%s' "$lint")"
    version=$(cache_value build-ci-manual CMAKE_PROJECT_VERSION)
    man -l "$page" | tail -1 | grep -q "^rtstamp $version " || fail "the footer does not name rtstamp $version"
    echo "$page: lint clean, renders with no warning, its footer names rtstamp and its version"
}
