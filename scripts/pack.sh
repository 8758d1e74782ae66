#!/usr/bin/env bash
# Configures, builds and packs one platform through its preset, in the tree
# this script belongs to: the one way that both the checks and the release
# make an artifact. CPack runs under fakeroot with umask 022, so that every
# archive records root's files, with the same modes, whoever builds it.
# Prints the path of each artifact made.
#   scripts/pack.sh PRESET BUILD_DIR [CMAKE_ARGUMENT...]
#     CMAKE_ARGUMENT: settings given on top of the preset's (-DNAME=VALUE)
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
[ $# -ge 2 ] || { echo "usage: $0 PRESET BUILD_DIR [CMAKE_ARGUMENT...]" >&2; exit 2; }
preset=$1 build=$2
shift 2
need fakeroot fakeroot
umask 022
mkdir -p "$build"
log=$build/pack.log
: >"$log"
logged "$log" cmake --preset "$preset" -B "$build" "$@"
logged "$log" cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/quorvel[-_]*.deb "$build"/quorvel-*.tar.gz "$build"/quorvel-*.zip
(cd "$build" && logged pack.log fakeroot cpack)
find "$build" -maxdepth 1 -type f \( -name 'quorvel_*.deb' -o -name 'quorvel-*.tar.gz' \
  -o -name 'quorvel-*.zip' \) | sort
