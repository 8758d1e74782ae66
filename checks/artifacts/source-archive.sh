#!/usr/bin/env bash
# Checks the release's source archive as a packager gets it, from its own
# bytes: it unpacks to quorvel-VERSION/ alone, VERSION being its name's and
# the project's; every member is root's and has the one time that its file
# source-date-epoch gives, the commit's; it holds no git metadata; and it
# holds what a build needs: the build, the program, its packaging and the
# release's scripts.
#   checks/artifacts/source-archive.sh ARCHIVE
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
[ $# -eq 1 ] || { echo "usage: $0 ARCHIVE" >&2; exit 2; }
archive=$(realpath "$1")
strict_script "$(basename "$archive")"
top=$(basename "$archive" .tar.gz)
listing=$(tar -tvzf "$archive" --numeric-owner) || fail "not a gzipped tar archive"
strays=$(awk -v top="$top" '$6 != top "/" && index($6, top "/") != 1 { print $6 }' <<<"$listing" | head -n 3)
[ -z "$strays" ] || fail "members outside $top/: $(tr '\n' ' ' <<<"$strays")"
owners=$(awk '$2 != "0/0" { print $6 " (" $2 ")" }' <<<"$listing" | head -n 3)
[ -z "$owners" ] || fail "members not root's: $(tr '\n' ' ' <<<"$owners")"
git_files=$(awk '$6 ~ /(^|\/)\.git/ { print $6 }' <<<"$listing" | head -n 3)
[ -z "$git_files" ] || fail "holds git metadata: $(tr '\n' ' ' <<<"$git_files")"

tree=$(mktemp -d)
on_exit rm -rf "$tree"
tar -xzf "$archive" -C "$tree"
epoch=$(cat "$tree/$top/source-date-epoch" 2>/dev/null) || fail "holds no $top/source-date-epoch"
[[ $epoch =~ ^[0-9]+$ ]] || fail "its source-date-epoch holds '$epoch', no time in seconds since 1970"
# find's -newermt is strict: a member of exactly that time is neither.
other_times=$(find "$tree/$top" \( -newermt "@$epoch" -o ! -newermt "@$((epoch - 1))" \) -printf '%P\n' |
  head -n 3)
[ -z "$other_times" ] || fail "members not of the commit's time ($epoch): $(tr '\n' ' ' <<<"$other_times")"
version=$(sed -n 's/^project(Quorvel VERSION \([0-9][0-9.]*\) .*/\1/p' "$tree/$top/CMakeLists.txt")
[ "$top" = "quorvel-$version" ] || fail "named $top, but it holds version '$version'"
for needed in CMakeLists.txt CMakePresets.json src/main.cpp scripts/pack.sh scripts/release.sh \
  packaging/debian/control.in LICENSE; do
  [ -f "$tree/$top/$needed" ] || fail "holds no $top/$needed"
done
files=$(find "$tree/$top" -type f | wc -l)
echo "=> $files files in $top/, each root's and of the commit's time ($(date -u -d "@$epoch" +%FT%TZ)); no git metadata"
