#!/usr/bin/env bash
# Makes the release twice, with the release command itself, each time from a
# clean copy in a directory of another name and a few seconds apart, with
# nothing set in the environment, and compares the two SHA256SUMS. Run as
# root, it makes the second release as another user (nobody), with a home
# and a temporary directory of its own. A difference is named by file and by
# the archive members that differ; and nothing of where or by whom it was
# built may show in what ships. The first release is then verified as a
# user would verify it (scripts/release.sh --verify).
#   reproducible.sh [--platforms LIST]   (as scripts/release.sh takes it)
cd "$(dirname "$0")/../.."
script_name=reproducible
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
work=$(mktemp -d)
on_exit rm -rf "$work"
unset SOURCE_DATE_EPOCH

# The members of an archive, with their sizes, modes, owners and times.
members() {
  case "$1" in
    *.deb) for part in $(ar t "$1"); do
        echo "$part"
        case "$part" in *.tar.*) ar p "$1" "$part" | tar --full-time -tvaf - 2>/dev/null ||
          ar p "$1" "$part" | tar --full-time -tvzf - 2>/dev/null || true ;; esac
      done ;;
    *.tar.gz) tar --full-time -tvzf "$1" ;;
    *.zip) unzip -Z -l "$1" ;;
  esac
}

logged "$work/first.log" scripts/release.sh --allow-dirty --no-verify "$@" "$work/first"
lap "first release, by $(id -un)"

# The other builder reads this tree (git trusts it, though another user
# owns it) and the caches the first release made or found in build/, and
# writes only under its own directories.
as_unprivileged
builder=$(id -un)
if [ ${#as_user[@]} -gt 0 ]; then
  builder=nobody
  other_dirs=("$work/home-of-another-builder" "$work/temporary-files-of-another-builder"
    "$work/a-second-release")
  mkdir -p "${other_dirs[@]}"
  # In the home's own configuration: git's local transport drops it from
  # the environment.
  git config --file "${other_dirs[0]}/.gitconfig" safe.directory '*'
  chown -R 65534:65534 "${other_dirs[@]}"
  chmod 755 "$work"
  as_user+=(env HOME="${other_dirs[0]}" TMPDIR="${other_dirs[1]}")
fi
# A checkout the other builder cannot read (in root's home, mode 0700) is
# copied where it can, with the caches the first release used or made, so
# that it still builds from the same inputs without making them again.
tree=$PWD
if ! "${as_user[@]}" test -r "$tree/.git/HEAD"; then
  tree=$work/copy-of-the-checkout
  clone_copy "$tree"
  mkdir -p "$tree/build"
  for cache in build/windows-sdl2 build/web-sdl2 build/sysroot-* build/sdl2-source-*; do
    [ ! -d "$cache" ] || cp -a "$cache" "$tree/build/"
  done
  chmod -R a+rX "$tree"
  echo "$builder cannot read $PWD: the second release is made from a copy in $tree"
fi
sleep 2
logged "$work/second.log" "${as_user[@]}" "$tree/scripts/release.sh" --allow-dirty --no-verify \
  "$@" "$work/a-second-release"
lap "second release, by $builder"

if ! diff "$work/first/SHA256SUMS" "$work/a-second-release/SHA256SUMS"; then
  for made in "$work"/first/quorvel[-_]*; do
    other=$work/a-second-release/$(basename "$made")
    if [ ! -f "$other" ]; then
      echo "$(basename "$made"): made by the first release only"
    elif ! cmp -s "$made" "$other"; then
      echo "$(basename "$made") differs: $(cmp "$made" "$other" | head -n 1 || true)"
      diff <(members "$made") <(members "$other") | head -n 20 || true
    fi
  done
  fail "the two releases differ"
fi

# Every package records its files as root's, so that name is no trace.
traces=("$work" "$PWD" "$(hostname)")
[ "$(id -un)" = root ] || traces+=("$(id -un)")
status=0
for made in "$work"/first/quorvel[-_]*; do
  unpacked="$work/unpacked/$(basename "$made")"
  mkdir -p "$unpacked"
  case "$made" in
    *.deb) dpkg-deb -R "$made" "$unpacked" ;;
    *.tar.gz) tar -xzf "$made" -C "$unpacked" ;;
    *.zip) (cd "$unpacked" && unzip -q "$made") ;;
  esac
  for trace in "${traces[@]}"; do
    [ ${#trace} -ge 4 ] || continue
    if strings "$made" | grep -qF "$trace" || grep -rlaF "$trace" "$unpacked" >/dev/null; then
      echo "$(basename "$made") holds '$trace': $(grep -rlaF "$trace" "$unpacked" | head -n 3)"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] || fail "what ships tells where it was built"
echo "SHA256SUMS of the release by $(id -un):"
cat "$work/first/SHA256SUMS"
echo "SHA256SUMS of the release by $builder:"
cat "$work/a-second-release/SHA256SUMS"
lap "compared"
logged "$work/verify.log" scripts/release.sh --verify "$work/first"
grep '^ok ' "$work/verify.log"
lap "the first release verified"
echo "=> $(wc -l <"$work/first/SHA256SUMS") artifacts identical across two releases, and each" \
  "verified from its own bytes"
