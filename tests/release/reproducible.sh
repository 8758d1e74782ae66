#!/usr/bin/env bash
# The release is reproducible as reprotest, the reproducible-builds tool,
# tests it: reprotest makes it from a clean copy of this tree with the
# release command itself, with every variation this machine supports (time
# and time zone, locale, umask, home, kernel, number of CPUs, ASLR, build
# path, environment, PATH, the order in which directories list their files,
# and another user where that works here), and compares every artifact and
# SHA256SUMS byte for byte with the release made before. That is the test
# command's own, which its steps made and verified, one part a row
# (--made: DIR/ROW for each row); by hand, without --made, reprotest makes a
# first release itself, which is then verified as a user would verify it
# (scripts/release.sh --verify). A difference shows diffoscope's text for the
# first artifact that differs. Nothing of where or by whom it was built may
# show in what ships, and a copy with artifacts damaged must be refused by
# --verify (tests/release/damaged-release.sh).
#   reproducible.sh [--platforms LIST] [--made DIR]
#     LIST: rows of the platforms' table, as scripts/release.sh takes it
# QUORVEL_REPROTEST_USER_GROUP=off leaves the other user out wherever it
# could be had, as a machine whose /dev/fuse is root's alone does; reprotest's
# whole record stays in build/test-logs/reprotest-ROWS.log.
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/contain.sh
source scripts/lib/contain.sh
# A run of its own when it is run by hand: what it mounts goes with it.
contain_run "$quorvel_root/tests/release/reproducible.sh" "$@"
strict_script reproducible
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
usage="usage: $0 [--platforms LIST] [--made DIR]"
platforms=
made_before=
while [ $# -gt 0 ]; do
  case "$1" in
    --platforms) platforms=${2:?$usage}; shift 2 ;;
    --made) made_before=$(cd "${2:?$usage}" && pwd); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
needs test reprotest:reprotest disorderfs:disorderfs faketime:faketime diffoscope:diffoscope-minimal
# rows_kept: a row whose step the test command could not run here (NOT
# RUN in its verdict: a mirror that lacks its packages) made no part, and
# is left out of the comparison by name (rows_left_out); a row whose step
# failed stops this step before it starts.
rows_kept() {
  local row kept=()
  rows_left_out=()
  if [ -n "$made_before" ] && [ -n "$platforms" ]; then
    for row in $platforms; do
      if [ "$(step_verdict "$row")" = skip ]; then rows_left_out+=("$row"); else kept+=("$row"); fi
    done
    [ ${#kept[@]} -gt 0 ] || not_run "no row of $platforms was run here, so none is compared"
    platforms=${kept[*]}
  fi
}
work=$(mktemp -d)
# Every user may enter it: the other user builds and mounts below it.
chmod 755 "$work"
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
# cpus_in FILE: the CPUs of the Cpus_allowed_list in FILE, a process's
# status (its affinity), one a line.
cpus_in() {
  local range
  for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "$1" | tr , ' '); do
    seq "${range%-*}" "${range#*-}"
  done
}
# cpus_first N: how many of its N CPUs the first build has, one fewer than
# the varied build where there are two or more.
cpus_first() { echo $(($1 > 1 ? $1 - 1 : 1)); }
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
# /dev/fuse, or no CAP_SYS_ADMIN): tried here, by this run and then by the
# other user, as the varied build will mount it.
# fuse_mounts [USER]: whether disorderfs mounts here as USER (this run's own
# by default); what refused it goes to stdout. Another user mounts through
# fusermount, setuid root, whose privilege a nosuid mount, a user namespace
# or qemu-user registered without binfmt's C flag (Debian's default)
# withholds, which root itself never meets.
fuse_mounts() {
  local probe=$work/fuse-probe${1:+-$1} as=()
  mkdir -p "$probe/from" "$probe/to"
  if [ -n "${1:-}" ]; then
    chown "$1:" "$probe" "$probe/from" "$probe/to"
    as=(setpriv --reuid="$(id -u "$1")" --regid="$(id -g "$1")" --init-groups)
  fi
  if ! "${as[@]}" disorderfs --quiet "$probe/from" "$probe/to" >"$probe.log" 2>&1; then
    grep -v '^$' "$probe.log" | tail -n 1
    return 1
  fi
  "${as[@]}" fusermount -u "$probe/to" 2>/dev/null || umount "$probe/to"
}
# variations_probed: each variation this machine allows, in variations,
# and each it does not, with the reason, in left_out.
variations_probed() {
  local fuse=true refused
  if ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
    fuse=false
    variations+=,-fileordering
    left_out+=("fileordering ($(id -un) may not open /dev/fuse, which disorderfs mounts through)")
  elif ! fuse_mounts >/dev/null; then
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
  elif ! id "$builder" >/dev/null 2>&1 &&
    ! useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$builder"; then
    fail "could not make the user $builder, who makes the varied build"
  elif ! refused=$(fuse_mounts "$builder"); then
    variations+=,-user_group
    left_out+=("user_group ($builder cannot mount disorderfs here, though root can: ${refused:-it failed};\
 setuid fusermount runs without its privilege, as on a nosuid mount, in a user namespace or under\
 qemu-user registered without binfmt's C flag)")
  else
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
}

# caches_bound: where the release finds its caches, in caches: the
# checkout's build/, which the other user may not reach where the checkout
# lies (root's home, a folder of mode 0700), so bound below $work, which
# every user may enter, in this run's own mount namespace.
caches_bound() {
  caches=$PWD/build
  mkdir -p build
  if [[ $variations == *user_group.available* ]]; then
    mkdir "$work/caches"
    mount --bind "$PWD/build" "$work/caches" || fail "could not bind the caches below $work for $builder"
    caches=$work/caches
  fi
}

# control_assembled: the clean copy reprotest builds from, and the release
# made before as its control build holds it (control, builds_made).
control_assembled() {
  local row
  # From a clean copy, so that reprotest copies the tree without its build/;
  # the caches stay in this checkout's build/, where the release finds them.
  clone_copy "$work/source"
  # The release made before, as reprotest's control build holds it.
  control=()
  builds_made=2
  if [ -n "$made_before" ]; then
    mkdir -p "$work/control/source-root/out"
    # The source's part, which every release holds beside its rows'.
    for row in source ${platforms:-$(platform_names ships=true)}; do
      [ -f "$made_before/$row/SHA256SUMS" ] ||
        fail "no part of $row in $made_before: its step of the test command makes it"
      (cd "$made_before/$row" && sha256sum --check --strict --quiet SHA256SUMS) ||
        fail "SHA256SUMS does not hold in $made_before/$row"
      cp -p "$made_before/$row"/quorvel[-_]* "$work/control/source-root/out/"
      cat "$made_before/$row/SHA256SUMS" >>"$work/sums"
    done
    # Listed in one order whatever the locale's collation, as the release lists them.
    LC_ALL=C sort -k 2 "$work/sums" >"$work/control/source-root/out/SHA256SUMS"
    control=(--control-build "$work/control")
    builds_made=1
  fi
}
# release_command: the command reprotest runs in each build (command).
release_command() {
  # Each build first notes the CPUs it runs on, in a file of its own.
  mkdir -m 1777 "$work/cpus-seen"
  command="grep Cpus_allowed_list /proc/self/status >\"\$(mktemp -p $(printf '%q' "$work/cpus-seen"))\" && "
  # The release works in a temporary directory: inside the tree reprotest
  # varies, so that its path and the order of its files are varied too.
  # shellcheck disable=SC2016 # expanded by reprotest's shell, in its tree
  command+='mkdir -p build/tmp && TMPDIR=$PWD/build/tmp scripts/release.sh --allow-dirty --no-verify'
  command+=" --caches $(printf '%q' "$caches")"
  [ -z "$platforms" ] || command+=" --platforms $(printf '%q' "$platforms")"
  command+=" out"
}
# reprotest pins each build with taskset to CPUs that it numbers 0 to N-1,
# N being how many this step may use (nproc), which need not be this step's
# own (a CI job given cores 5 to 9 would build on 0 to 4): where they are
# not, its numbers are taken as places in this step's own list, by a
# taskset bound over the system's for reprotest alone, in a mount namespace
# of its own. The first build runs on N-1 of them, the varied one on all N.
# Where no mount namespace can be had (a container without CAP_SYS_ADMIN, a
# kernel that gives a user no user namespace), the CPU count is not varied:
# reprotest still pins both builds with taskset, each to --min-cpus of its
# numbers, so the same taskset comes first on PATH instead, which reaches
# the builds as long as they run as this user (the other user's sudo resets
# PATH, and needs FUSE mounts, which such a machine refuses). Each build's
# own note of its CPUs, checked below, proves that neither left this step's.
# cpus_mapped: this step's CPUs (cpus), what keeps reprotest's builds on
# them (in_cpus), and how many the varied build has (varied_cpus).
cpus_mapped() {
  mapfile -t cpus < <(cpus_in /proc/self/status)
  in_cpus=()
  varied_cpus=${#cpus[@]}
  if [ "${cpus[*]}" != "$(seq -s ' ' 0 $((${#cpus[@]} - 1)))" ]; then
    cp "$(command -v taskset)" "$work/taskset.system"
    mkdir "$work/cpus-bin"
    {
      echo '#!/bin/bash'
      printf 'own=(%s) system=%q\n' "${cpus[*]}" "$work/taskset.system"
      cat <<'TASKSET'
# reprotest's taskset -a -c LIST COMMAND..., each number of its LIST a place
# in the CPUs of the step that ran reprotest.
if [ "$1" = -a ] && [ "$2" = -c ]; then
  IFS=, read -r -a places <<<"$3"
  mapped=()
  for place in "${places[@]}"; do mapped+=("${own[place]}"); done
  set -- -a -c "$(IFS=,; echo "${mapped[*]}")" "${@:4}"
fi
exec "$system" "$@"
TASKSET
    } >"$work/cpus-bin/taskset"
    chmod 755 "$work/cpus-bin/taskset"
    in_cpus=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || in_cpus=(unshare --user --map-current-user --mount --propagation private)
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    in_cpus+=(sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$work/cpus-bin/taskset"
      "$(command -v taskset)")
    if ! "${in_cpus[@]}" true 2>/dev/null; then
      in_cpus=()
      export PATH="$work/cpus-bin:$PATH"
      variations+=,-num_cpus
      varied_cpus=$(cpus_first "${#cpus[@]}")
      left_out+=("num_cpus (no mount namespace here in which to give reprotest a taskset of this step's CPUs,\
 ${cpus[*]}, which it would number 0 to $((${#cpus[@]} - 1)): both builds on $varied_cpus of them)")
    fi
  fi
}
# failure_diagnosed STATUS: why reprotest failed: the first artifact that
# differs, with diffoscope's text, or the failed build's own words.
failure_diagnosed() {
  local status=$1 first which said others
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
  # Given the release made before, reprotest makes the varied build alone.
  [ -z "$made_before" ] || which=varied
  echo "variations in force: $variations"
  echo "the $which build's last lines (reprotest's whole record: $record):"
  tail -n +2 "$work/failed-build" | tail -n 40
  # The first line of the project's own scripts (in English, whatever the
  # varied build's locale), not reprotest's cleanup after it. A build that
  # stopped before any of them spoke is named by the last lines of the
  # programs that did, but for sudo's word that it cannot resolve this
  # host's name, which comes in the varied locale whatever went wrong.
  said=$(tail -n +2 "$work/failed-build" |
    grep -m 1 -E '^(release|pack|install-deps|sysroot [a-z0-9]+|sdl2 [a-z0-9]+): ' || true)
  if [ -z "$said" ]; then
    others=$(tail -n +2 "$work/failed-build" | awk -v host="$(hostname)" '
      /^[a-z][a-z0-9.-]*: / && !(/^sudo: / && index($0, host)) { last[++n] = $0 }
      END { for (i = (n > 3 ? n - 2 : 1); i <= n; i++) { printf "%s%s", sep, last[i]; sep = " " } }')
    said="no line of the project's own, so the release's scripts never ran or said nothing${others:+; the last of the others: $others}"
  fi
  fail "the $which build failed under reprotest (exit status $status) before the releases were" \
    "compared: $said"
}
# cpus_checked: each build's own note of its CPUs, none outside this step's.
cpus_checked() {
  local builds=0 seen strays
  for seen in "$work/cpus-seen"/*; do
    builds=$((builds + 1))
    strays=$(comm -23 <(cpus_in "$seen" | sort) <(printf '%s\n' "${cpus[@]}" | sort) | paste -sd ' ')
    [ -z "$strays" ] || fail "a build ran on CPUs $strays, which are not this step's own (${cpus[*]})"
  done
  [ "$builds" -eq "$builds_made" ] ||
    fail "$builds builds noted the CPUs they ran on, not the $builds_made that reprotest made"
}

# traces_checked: nothing of where or by whom it was built shows in what
# ships.
traces_checked() {
  local traces artifact unpacked trace status=0
  # Every package records its files as root's, so that name is no trace.
  traces=("$PWD" "$(hostname)")
  [ "$(id -un)" = root ] || traces+=("$(id -un)")
  for artifact in "$release"/quorvel[-_]*; do
    # The source holds the tree's own text, which may name any path.
    ! source_artifact_of "$artifact" >/dev/null || continue
    unpacked="$work/unpacked/$(basename "$artifact")"
    mkdir -p "$unpacked"
    case "$artifact" in
      *.deb) dpkg-deb -R "$artifact" "$unpacked" ;;
      *.tar.gz) tar -xzf "$artifact" -C "$unpacked" ;;
      *.zip) (cd "$unpacked" && unzip -q "$artifact") ;;
    esac
    for trace in "${traces[@]}"; do
      [ ${#trace} -ge 4 ] || continue
      if strings "$artifact" | grep -qF "$trace" || grep -rlaF "$trace" "$unpacked" >/dev/null; then
        echo "$(basename "$artifact") holds '$trace': $(grep -rlaF "$trace" "$unpacked" | head -n 3)"
        status=1
      fi
    done
  done
  [ "$status" -eq 0 ] || fail "what ships tells where it was built"
}

# The run: the rows and the variations this machine allows, the release
# made again by reprotest beside the one made before, then what it made
# checked.
rows_kept
# The record of reprotest, one for each set of rows.
record=build/test-logs/reprotest${platforms:+-${platforms// /-}}.log
variations_probed
caches_bound
control_assembled
release_command
cpus_mapped
echo "CPUs: this step's own, ${cpus[*]}; the first build on $(cpus_first "${#cpus[@]}") of them, the varied one on $varied_cpus"
status=0
TMPDIR=$work "${in_cpus[@]}" reprotest --min-cpus="$(cpus_first "${#cpus[@]}")" --variations="$variations" \
  "${control[@]}" --store-dir "$work/store" -c "$command" "$work/source" 'out/*' >"$work/reprotest.log" 2>&1 ||
  status=$?
mkdir -p build/test-logs
cp "$work/reprotest.log" "$record"
release=$work/store/control/source-root/out
[ -z "$made_before" ] || release=$work/control/source-root/out
[ "$status" -eq 0 ] || failure_diagnosed "$status"
grep -q '^Reproduction successful' "$work/reprotest.log" ||
  fail "reprotest did not say the releases are the same: $(tail -n 5 "$work/reprotest.log")"
cpus_checked
lap "made by reprotest"
traces_checked
echo "SHA256SUMS of the release, the same in both builds:"
cat "$release/SHA256SUMS"
echo "variations: $variations"
for reason in "${left_out[@]}"; do echo "left out: $reason"; done
if [ -z "$made_before" ]; then
  logged "$work/verify.log" scripts/release.sh --verify "$release"
  grep '^ok ' "$work/verify.log"
  lap "the release verified"
fi
# A copy of the verified release with artifacts damaged, which --verify
# must refuse naming each of them.
logged "$work/damaged.log" tests/release/damaged-release.sh "$release"
grep -v '^=> ' "$work/damaged.log"
how=twice verified_by=
if [ -n "$made_before" ]; then how=again verified_by=" by the step that made it"; fi
echo "=> $(wc -l <"$release/SHA256SUMS") artifacts and SHA256SUMS identical when reprotest made the" \
  "release $how, every variation but ${#left_out[@]}; each verified from its own bytes$verified_by;" \
  "$(sed -n 's/^=> //p' "$work/damaged.log")${rows_left_out[*]:+; left out, not run here: ${rows_left_out[*]}}"
