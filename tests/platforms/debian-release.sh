#!/usr/bin/env bash
# The project on another Debian release (bookworm, trixie, sid), as a host:
# in a minimal system of that release (scripts/lib/in-debian.sh), a fresh
# clone of this tree passes `scripts/test.sh --quick` as root, with that
# release's own compilers, clang tools, SDL and lintian, then the steps of
# the rows that build with that release's own tools alone, Windows with its
# mingw-w64 and the page with its emscripten, each from the one pinned SDL2
# source: all installed by the clone's own scripts. So a change that breaks
# a release as a host fails here, on any other.
#   tests/platforms/debian-release.sh RELEASE [--without-user-group]
# --without-user-group has the reproducibility check build both releases
# as root, as it does on a machine whose /dev/fuse is root's alone, so that
# a machine where another user may mount proves both kinds.
cd "$(dirname "$0")/../.."
release=${1:?usage: $0 RELEASE [--without-user-group]}
user_group=on
case "${2:-}" in
  "") ;;
  --without-user-group) user_group=off ;;
  *) echo "usage: $0 RELEASE [--without-user-group]" >&2; exit 2 ;;
esac
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
strict_script "$release"
# The rows built there, with the release's own cross tools.
own_tools_rows=(windows web)
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "a Debian $release system needs root (or sudo) to make and to enter"
  exec sudo "$0" "$@"
fi

# The run's own record, which no other checkout's run replaces.
log=$(mktemp)
on_exit rm -f "$log"
status=0
# shellcheck disable=SC2016 # expanded by that shell, not this one
# The rows are each run by its own step's function there, with that
# release's tools, wherever the table says rows are built as they ship:
# this step proves the release's tools, not what ships.
scripts/lib/in-debian.sh "$release" /usr/bin/env QUORVEL_REPROTEST_USER_GROUP="$user_group" \
  /bin/bash -ec '# The platforms'"'"' table, read once for both runs.
    source scripts/lib/platforms.sh
    trap "rm -f \"\$QUORVEL_PLATFORMS\"" EXIT
    scripts/test.sh --quick
    limit=$1
    shift
    scripts/install-deps.sh "$@"
    for row; do
      status=0
      scripts/steps.sh "$row" "$limit" platform_row "$row" || status=$?
      case $status in
        0) echo "row $row: passed" ;;
        77) echo "row $row: NOT RUN: $(sed -n "s/^=> //p" "build/test-logs/$row.log" | tail -n 1)" ;;
        *) exit "$status" ;;
      esac
    done' sh "${QUORVEL_STEP_LIMIT_S:-1800}" "${own_tools_rows[@]}" 2>&1 | tee "$log" || status=$?
[ "$status" -eq 0 ] || fail "scripts/test.sh failed on Debian $release (exit status $status)"
passed=$(($(sed -n 's/^\([0-9]*\) passed, 0 failed\(, [0-9]* skipped\)\{0,1\}$/\1/p' "$log" |
  awk '{ sum += $1 } END { print sum + 0 }') + $(grep -c '^row [^ ]*: passed$' "$log" || true)))
# A step this release's tools cannot run is named, with its reason.
not_run=$(sed -n -e 's/^skip   \([^ ]*\) .*NOT RUN: \(.*\)$/\1 (\2)/p' \
  -e 's/^row \([^ ]*\): NOT RUN: \(.*\)$/\1 (\2)/p' "$log" | paste -sd ';' -)
# shellcheck disable=SC2016 # dpkg-query's own fields
sdl=$(chroot "$(debian_systems)/debian-$release/root" dpkg-query -W \
  -f='${source:Package} ${source:Version}' libsdl2-2.0-0)
echo "=> $passed steps passed on Debian $release: scripts/test.sh --quick with $sdl, and" \
  "${own_tools_rows[*]} built with its own tools${not_run:+; not run there: $not_run}"
