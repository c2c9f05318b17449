#!/bin/sh
# SPDX-License-Identifier: MIT
# The source tarball's command, run in the source tree: the files that git
# tracks there, less debian/, and then the build folder's rtstamp.spec,
# which the second argument names, handed to the tar command in the rest.
# A packager starts from this tarball, so what would make it other than the
# commit it is named for fails, saying why: no git, a tree that git does
# not track, or uncommitted changes, which are taken only where the first
# argument is ON.
set -eu
uncommitted=$1
build=$2
shift 2
if ! command -v git >/dev/null; then
    echo "source_tarball: git is not installed (Debian's git): the tarball holds the files that git tracks" >&2
    exit 1
fi
if ! git ls-files --error-unmatch CMakeLists.txt >/dev/null; then
    echo "source_tarball: $PWD is not a git checkout of rtstamp: the tarball holds the files that git tracks;" \
        "a tarball that is one already is the source release" >&2
    exit 1
fi
if [ "$uncommitted" != ON ] && [ -n "$(git status --porcelain --untracked-files=no -- . ':!:debian')" ]; then
    git status --short --untracked-files=no -- . ':!:debian' >&2
    echo "source_tarball: the changes above are not committed, and the tarball would not be the commit it is named" \
        "for; commit them, or configure with -DRTSTAMP_SOURCE_TARBALL_UNCOMMITTED=ON to take the files as they stand" >&2
    exit 1
fi
git ls-files -z -- . ':!:debian' | "$@" --null --files-from=- -C "$build" rtstamp.spec
