#!/usr/bin/env bash
# The release is reproducible as reprotest, the reproducible-builds tool,
# tests it: reprotest makes it twice from a clean copy of this tree with the
# release command itself, the second time with every variation this machine
# supports (time and time zone, locale, umask, home, kernel, number of CPUs,
# ASLR, build path, environment, PATH, the order in which directories list
# their files, and another user where that works here), and compares every
# artifact and SHA256SUMS byte for byte. A difference shows diffoscope's text
# for the first artifact that differs. Nothing of where or by whom it was
# built may show in what ships, and the first release is then verified as a
# user would verify it (scripts/release.sh --verify).
#   reproducible.sh [--platforms LIST]   (as scripts/release.sh takes it)
# QUORVEL_REPROTEST_USER_GROUP=off leaves the other user out wherever it
# could be had, as a machine whose /dev/fuse is root's alone does; reprotest's
# whole record stays in build/test-logs/reprotest.log.
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/contain.sh
source scripts/lib/contain.sh
# A run of its own when it is run by hand: what it mounts goes with it.
contain_run "$quorvel_root/tests/release/reproducible.sh" "$@"
strict_script reproducible
needs test reprotest:reprotest disorderfs:disorderfs faketime:faketime diffoscope:diffoscope-minimal
work=$(mktemp -d)
# Deleted only once nothing is mounted below it: the caches are bound
# there for the other user.
remove_work() {
  unmount_under_work
  if findmnt -rn -o TARGET | grep -qF "$work/"; then
    echo "$script_name: still mounted below $work, so it is left as it is" >&2
  else
    rm -rf "$work"
  fi
}
on_exit remove_work
# reprotest works below $work, where it mounts disorderfs for the varied
# build; a build that fails may leave that mounted, its daemon running in a
# session of its own, so whatever is mounted there is undone at the end.
unmount_under_work() {
  local mounted
  findmnt -rn -o TARGET | grep -F "$work/" | sort -r | while read -r mounted; do
    fusermount3 -u -z "$mounted" 2>/dev/null || fusermount -u -z "$mounted" 2>/dev/null ||
      umount -l "$mounted" 2>/dev/null || true
  done
}
unset SOURCE_DATE_EPOCH
# How much of diffoscope's text a failure shows.
shown_lines=80

# Left out, with the reason: domain_host needs a user namespace in which to
# change the host and domain names, which reprotest makes through sudo and
# unshare, and which a container may refuse.
variations=+all,-domain_host
left_out=("domain_host (a namespace of its own for the host name, which containers may refuse)")
# user_group builds as another user, which needs root to make that user, and
# a FUSE device that user may open, since disorderfs mounts as the builder.
builder=quorvel-builder
# fileordering lists each directory in another order through disorderfs, a
# FUSE file system, which a container may not let this run mount (no
# /dev/fuse, or no CAP_SYS_ADMIN): tried once, here.
fuse_mounts() {
  mkdir -p "$work/fuse-probe/from" "$work/fuse-probe/to"
  disorderfs --quiet "$work/fuse-probe/from" "$work/fuse-probe/to" >/dev/null 2>&1 || return 1
  fusermount -u "$work/fuse-probe/to" 2>/dev/null || umount "$work/fuse-probe/to"
}
fuse=true
if ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
  fuse=false
  variations+=,-fileordering
  left_out+=("fileordering ($(id -un) may not open /dev/fuse, which disorderfs mounts through)")
elif ! fuse_mounts; then
  fuse=false
  variations+=,-fileordering
  left_out+=("fileordering (disorderfs cannot mount here: FUSE mounts are refused, as in a container without CAP_SYS_ADMIN)")
fi
if [ "${QUORVEL_REPROTEST_USER_GROUP:-on}" = off ]; then
  variations+=,-user_group
  left_out+=("user_group (QUORVEL_REPROTEST_USER_GROUP=off: this run proves a machine whose /dev/fuse is root's alone)")
elif [ "$(id -u)" -ne 0 ]; then
  variations+=,-user_group
  left_out+=("user_group (making a second user needs root)")
elif [ "$fuse" = false ]; then
  variations+=,-user_group
  left_out+=("user_group (it would build on disorderfs, which cannot mount here)")
elif [ "$(stat -c %a /dev/fuse 2>/dev/null)" != 666 ]; then
  variations+=,-user_group
  left_out+=("user_group (/dev/fuse is root's alone here, so disorderfs cannot mount as another user)")
elif [ ! -e /etc/mtab ]; then
  variations+=,-user_group
  left_out+=("user_group (this system has no /etc/mtab, which fusermount reads to undo disorderfs as another user)")
else
  id "$builder" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$builder"
  variations+=",user_group.available+=$builder:$builder"
  # reprotest 0.7 names the host to sudo the old way, which sudo 1.9 takes
  # only with -l.
  mkdir "$work/bin"
  cat >"$work/bin/sudo" <<'SUDO'
#!/bin/sh
if [ "$1" = -h ] && [ "$2" = localhost ]; then shift 2; fi
exec /usr/bin/sudo "$@"
SUDO
  chmod 755 "$work/bin/sudo"
  export PATH="$work/bin:$PATH"
fi

# The release's caches are the checkout's build/, which the other user may
# not reach where the checkout lies (root's home, a folder of mode 0700): they
# are bound below $work, which every user may enter, in this run's own mount
# namespace.
caches=$PWD/build
mkdir -p build
if [[ $variations == *user_group.available* ]]; then
  mkdir "$work/caches"
  mount --bind "$PWD/build" "$work/caches" || fail "could not bind the caches below $work for $builder"
  caches=$work/caches
fi

# From a clean copy, so that reprotest copies the tree without its build/;
# the caches stay in this checkout's build/, where the release finds them.
clone_copy "$work/source"
chmod 755 "$work"
platforms=()
[ $# -eq 0 ] || platforms=("$@")
# The release works in a temporary directory: inside the tree reprotest
# varies, so that its path and the order of its files are varied too.
# shellcheck disable=SC2016 # expanded by reprotest's shell, in its tree
command='mkdir -p build/tmp && TMPDIR=$PWD/build/tmp scripts/release.sh --allow-dirty --no-verify'
command+=" --caches $(printf '%q' "$caches")"
[ ${#platforms[@]} -eq 0 ] || command+=" $(printf '%q ' "${platforms[@]}")"
command+=" out"
status=0
TMPDIR=$work reprotest --min-cpus="$(nproc)" --variations="$variations" --store-dir "$work/store" \
  -c "$command" "$work/source" 'out/*' >"$work/reprotest.log" 2>&1 || status=$?
mkdir -p build/test-logs
cp "$work/reprotest.log" build/test-logs/reprotest.log
release=$work/store/control/source-root/out
if [ "$status" -ne 0 ]; then
  # An artifact before SHA256SUMS, whose lines only repeat the hashes.
  first=$({ grep -n -m 1 -E '^[│├ ]*--- .*/control/source-root/out/quorvel' "$work/reprotest.log" ||
    grep -n -m 1 -E '^[│├ ]*--- .*/control/source-root/out/.' "$work/reprotest.log"; } |
    cut -d: -f1 || true)
  if [ -n "$first" ]; then
    echo "diffoscope, from the first artifact that differs ($shown_lines lines):"
    tail -n "+$first" "$work/reprotest.log" | head -n "$shown_lines"
    fail "the two releases differ: $(sed -n "${first}s|.*/out/||p" "$work/reprotest.log")"
  fi
  # A build that failed: the release's own lines, which come before
  # reprotest's traceback and its echo of the script it ran, and after the
  # summary of the first build when that one had finished.
  awk '/^Traceback/ { exit } /^=> [0-9]+ artifacts with SHA256SUMS in / { n = 0; done = 1; next }
    { line[++n] = $0 }
    END { print (done ? "varied" : "first"); for (i = 1; i <= n; i++) print line[i] }' \
    "$work/reprotest.log" >"$work/failed-build"
  which=$(head -n 1 "$work/failed-build")
  echo "variations in force: $variations"
  echo "the $which build's last lines (reprotest's whole record: build/test-logs/reprotest.log):"
  tail -n +2 "$work/failed-build" | tail -n 40
  # The first line of the project's own scripts (in English, whatever the
  # varied build's locale), not reprotest's cleanup after it.
  said=$(tail -n +2 "$work/failed-build" |
    grep -m 1 -E '^(release|pack|install-deps|sysroot [a-z0-9]+|sdl2 [a-z0-9]+): ' || true)
  [ -n "$said" ] || said=$(tail -n +2 "$work/failed-build" | grep -E '^[a-z][a-z0-9.-]*: ' | tail -n 3 | tr '\n' ' ')
  fail "the $which build failed under reprotest (exit status $status) before the releases were" \
    "compared: ${said:-see its lines above}"
fi
grep -q '^Reproduction successful' "$work/reprotest.log" ||
  fail "reprotest did not say the releases are the same: $(tail -n 5 "$work/reprotest.log")"
lap "made twice by reprotest"

# Every package records its files as root's, so that name is no trace.
traces=("$PWD" "$(hostname)")
[ "$(id -un)" = root ] || traces+=("$(id -un)")
status=0
for made in "$release"/quorvel[-_]*; do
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
echo "SHA256SUMS of the release, the same in both builds:"
cat "$release/SHA256SUMS"
echo "variations: $variations"
for reason in "${left_out[@]}"; do echo "left out: $reason"; done
logged "$work/verify.log" scripts/release.sh --verify "$release"
grep '^ok ' "$work/verify.log"
lap "the release verified"
echo "=> $(wc -l <"$release/SHA256SUMS") artifacts and SHA256SUMS identical when reprotest made the" \
  "release twice, every variation but ${#left_out[@]}; each verified from its own bytes"
# Copies of the verified release, each with one artifact damaged, which
# --verify must refuse naming that artifact alone; its count ends the step.
tests/release/damaged-release.sh "$release"
