# shellcheck shell=bash
# Sourced by the project's scripts: one way to fail, to time stages, to wait
# for a state, to run a logged command, and to end what a script started.
# What is not of every script lives beside it: the platforms' table in
# scripts/lib/platforms.sh, the X session in scripts/lib/x11.sh, the picture
# helpers in checks/lib/pictures.sh.
#   source "$(dirname "$0")/../lib/common.sh"   (any path to this file)
# It sets -euo pipefail, names the script's messages after the script, and
# installs the EXIT trap: a script adds to it with `background`, `started`
# and `on_exit`, never with a trap of its own. Every message of its own goes
# to standard error, so that a script's standard output stays its result.
set -Eeuo pipefail
# A command that ends the script through set -e says so: no failure without a word.
trap 'echo "$script_name: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
quorvel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Debian keeps tools such as debootstrap and chroot in the sbin folders,
# which an ordinary user's PATH may lack: installed is found.
for dir in /usr/local/sbin /usr/sbin /sbin; do
  case ":$PATH:" in *":$dir:"*) ;; *) PATH=$PATH:$dir ;; esac
done
unset dir
# The other Debian releases' systems are root's, made with debootstrap, and
# kept where Debian's own build tools keep theirs, outside any checkout, for
# every checkout of the machine: a user's checkout holds nothing of root's.
# shellcheck disable=SC2034
debian_systems=/var/cache/quorvel
script_name=${script_name:-$(basename "$0" .sh)}
# What the scripts start (Mesa's shader cache, openbox, Wine's desktop
# files) keeps its files in the build tree, not in the user's home, whether
# a script runs alone or from the test command.
export XDG_CACHE_HOME=$quorvel_root/build/test-home/cache \
  XDG_CONFIG_HOME=$quorvel_root/build/test-home/config \
  XDG_DATA_HOME=$quorvel_root/build/test-home/data

# The Debian releases the project is proven on, each but the host's own in a
# system of its own.
# shellcheck disable=SC2034
debian_releases=(bookworm trixie sid)

# host_release: the codename of the Debian release this machine runs, or of
# none of debian_releases (testing's, for one). Testing and sid share
# /etc/os-release and /etc/debian_version alike; only apt's sources tell a
# sid machine.
host_release() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if grep -q '/sid$' /etc/debian_version 2>/dev/null &&
    grep -qsE '^[^#]*[[:space:]](sid|unstable)([[:space:]]|$)' /etc/apt/sources.list \
      /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    codename=sid
  fi
  echo "$codename"
}

# debian_mirror: the machine's own Debian mirror, the first deb.debian.org-
# like URI of its apt sources, otherwise Debian's own.
debian_mirror() {
  local entries mirror=
  for entries in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ ! -f "$entries" ] || [ -n "$mirror" ]; then continue; fi
    mirror=$(sed -n -E 's#^[[:space:]]*(deb[[:space:]]+(\[[^]]*\][[:space:]]+)?|URIs:[[:space:]]*)(https?://[^[:space:]]+/debian)/?([[:space:]].*)?$#\3#p' \
      "$entries" | head -n 1)
  done
  echo "${mirror:-http://deb.debian.org/debian}"
}

# fail MESSAGE...: says what went wrong, then ends the script.
fail() {
  trap - ERR
  echo "$script_name: $*" >&2
  exit 1
}

# lap WHAT: the time since the last lap, one line, so a long step shows its
# progress stage by stage.
lap_start=$SECONDS
lap() {
  echo "$1: $((SECONDS - lap_start)) s" >&2
  lap_start=$SECONDS
}

# need COMMAND PACKAGE [WHO]: fails at once, naming the Debian package, when
# a command is missing, rather than minutes later with a puzzling error.
need() {
  command -v "$1" >/dev/null 2>&1 ||
    fail "$1 is missing: install the Debian package $2 (scripts/install-deps.sh ${3:-test} does)"
}

# qemu_for ARCH: puts in `qemu` the qemu-user command that runs programs of
# that Debian architecture (scripts/lib/qemu-of.sh finds it).
# shellcheck disable=SC2034
qemu_for() {
  local said
  said=$("$quorvel_root/scripts/lib/qemu-of.sh" "$1" 2>&1) || fail "$said"
  qemu=$said
}

# package_installed PACKAGE: whether Debian's package is there to use; one
# whose triggers are still to run (another apt is at work) is, all the same.
package_installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}

# needs GROUP COMMAND:PACKAGE...: need, for each command, before anything
# slow starts.
needs() {
  local group=$1 pair
  shift
  for pair in "$@"; do need "${pair%%:*}" "${pair#*:}" "$group"; done
}

# deadline_in SECONDS: sets `deadline` to that many seconds from now, on the
# clock that before_deadline reads; a deadline is a time, however long each
# poll of what is awaited takes.
deadline_in() { deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000)); }
before_deadline() { [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ]; }

# wait_until SECONDS COMMAND...: polls the command every 0.1 s until it
# succeeds; returns 1 if it never did within SECONDS. A liveness bound, never
# a measure.
wait_until() {
  local deadline
  deadline_in "$1"
  shift
  until "$@"; do
    before_deadline || return 1
    sleep 0.1
  done
}

# await_exit PID SECONDS: sets exit_status to the process's exit status once
# it has ended, or to "none" if it still ran after SECONDS, when it and
# everything below it are ended. In the shell that started the process,
# since only that one can wait for it. The wait blocks rather than polls:
# on a busy machine a pid is soon another process's, and a status that
# is not collected at once may be lost.
# shellcheck disable=SC2034
await_exit() {
  local pid=$1 mark timer status=0
  mark=$(mktemp -u)
  (
    sleep "$2"
    : >"$mark"
    end_processes "$pid"
  ) </dev/null >/dev/null 2>&1 &
  timer=$!
  wait "$pid" || status=$?
  end_processes "$timer"
  wait "$timer" 2>/dev/null || true
  exit_status=$status
  if [ -e "$mark" ]; then
    exit_status=none
    rm -f "$mark"
  fi
  forget "$pid"
}

# logged LOG COMMAND...: runs the command with its output appended to LOG; if
# it fails, the log is shown before the script ends and cleans up.
logged() {
  local log=$1 status=0
  shift
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- $log" >&2
    cat "$log" >&2
    fail "$* (exit status $status)"
  fi
}

# cache_lock DIR: holds a lock on the cache DIR (in DIR.lock beside it)
# until the script ends, so that two runs in one checkout (the test command
# and a release) never build one cache at once: the second waits, then finds
# it made.
cache_lock() {
  local fd
  if [ -w "$1.lock" ] || { [ ! -e "$1.lock" ] && [ -w "$(dirname "$1")" ]; }; then
    exec {fd}>"$1.lock"
  elif [ -r "$1.lock" ]; then
    # Another user's cache (the reproducibility check's second builder): a
    # lock needs no write access, only the file.
    exec {fd}<"$1.lock"
  else
    # Who can write neither the lock nor beside it cannot make the cache.
    return 0
  fi
  flock -n "$fd" || { echo "waiting for another run that is making $1" >&2; flock "$fd"; }
}

# clone_copy DIR: a fresh clone of the project's commit in DIR, made what
# `git add --all` would commit now: the work tree's tracked files and its
# untracked ones that git does not ignore are laid on top, and what the work
# tree has deleted is deleted, so that what is tried is what is there. A file
# that cannot be read fails it, named by tar.
clone_copy() {
  local -A present=()
  local file copied=()
  rm -rf "$1"
  git -C "$quorvel_root" clone --quiet --no-local . "$1"
  while IFS= read -r -d '' file; do
    [ -e "$quorvel_root/$file" ] || [ -L "$quorvel_root/$file" ] || continue
    copied+=("$file")
    present[$file]=1
  done < <(git -C "$quorvel_root" ls-files -z --cached --others --exclude-standard)
  # Every file laid is as new as the clone's own: a build/ that a caller keeps
  # beside it must never look newer than a source changed since it was built.
  (cd "$quorvel_root" && tar -c -f - -- "${copied[@]}") | tar -x --touch -C "$1" ||
    fail "could not copy the work tree into $1 (tar names the file above)"
  # What the commit has and the work tree no longer does.
  while IFS= read -r -d '' file; do
    [ -n "${present[$file]:-}" ] || rm -f -- "${1:?}/$file"
  done < <(git -C "$1" ls-files -z)
}

# unmounted_under DIR: fails if anything is mounted at or below DIR, so that
# nothing is ever deleted through a mount.
unmounted_under() {
  local mounted
  mounted=$(findmnt -rn -o TARGET | awk -v dir="$1" '$0 == dir || index($0, dir "/") == 1')
  [ -z "$mounted" ] || fail "mounted under $1, so nothing there is deleted: $mounted (unmount it first)"
}

# zip_members ZIP: the files a ZIP holds below its top folder, sorted, on
# one line.
zip_members() { unzip -Z1 "$1" | sed 's|^[^/]*/||' | grep -v '/$\|^$' | sort | tr '\n' ' '; }

# as_unprivileged: when the script runs as root, sets `as_user` to the
# command that runs what follows it as the unprivileged user nobody (65534),
# for what will not run as root or must be shown to work without it; leaves
# it empty otherwise.
# shellcheck disable=SC2034
as_unprivileged() {
  as_user=()
  [ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
}

# background COMMAND...: starts the command, or a function, in the
# background in a process group of its own, puts its pid in
# `background_pid` and hands it to `started`. The EXIT trap ends the group as
# a whole, so that nothing below the command is missed, not even what its
# end orphans. Redirections given to the call are the command's.
# shellcheck disable=SC2034
background() {
  reaper_ready
  set -m
  "$@" &
  background_pid=$!
  set +m
  started "$background_pid"
}

# started PID: the EXIT trap ends the process, everything below it and the
# process groups they lead, unless it has been waited for (forget PID); so
# does the script's reaper if the script is killed outright.
# on_exit COMMAND...: run by the trap, the last one given first
# (on_exit rm -rf "$dir" for a scratch directory).
quorvel_pids=()
quorvel_cleanups=()
started() {
  quorvel_pids+=("$1")
  [ -z "${quorvel_started_list:-}" ] || echo "$1:$(start_time "$1")" >>"$quorvel_started_list"
}
forget() {
  local kept=() p
  for p in "${quorvel_pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  quorvel_pids=("${kept[@]}")
  [ -z "${quorvel_started_list:-}" ] ||
    sed -i "/^$1:/d" "$quorvel_started_list" 2>/dev/null || true
}
on_exit() { quorvel_cleanups+=("$(printf '%q ' "$@")"); }

# How long the processes being ended all together get between SIGTERM and
# SIGKILL.
quorvel_grace_s=5

# process_table: "PID PPID PGID STATE START" for every process, from /proc
# (procps may be missing), START being its start time, which tells it from a
# later process given the same pid. cat goes on past a process that ends
# between the glob and its read; awk given the files would not, since mawk
# stops at the first one it cannot open and then runs no END.
process_table() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } |
    awk '{ rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " "); print $1, f[2], f[3], f[1], f[20] }'
}

# start_time PID: when the process started, in clock ticks since boot, which
# tells it from a later process given the same pid; empty once it is gone.
start_time() { awk '{ sub(/^.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null || true; }

# process_tree PID...: "PID PGID START" for each of the processes that still
# runs and each one below it, read at once, so that none is missed by being
# orphaned while the others are ended. A zombie is left out: it has ended.
process_tree() {
  process_table | awk -v roots="$*" '
    BEGIN { n = split(roots, r, " "); for (i = 1; i <= n; i++) root[r[i]] = 1 }
    $4 != "Z" { parent[$1] = $2; group[$1] = $3; start[$1] = $5 }
    END {
      for (p in parent) {
        q = p
        for (hops = 0; hops < 1000 && !(q in root) && (q in parent); hops++) q = parent[q]
        if (q in root) print p, group[p], start[p]
      }
    }'
}

# still_running PID:START... -- PGID...: prints the processes of the list
# that have not ended (the same pid with the same start time: on a busy
# machine a pid is soon another process's), and the members of the groups.
still_running() {
  process_table | awk -v list="$*" '
    BEGIN { n = split(list, w, " "); groups = 0
      for (i = 1; i <= n; i++) { if (w[i] == "--") groups = 1; else if (groups) grp[w[i]] = 1; else own[w[i]] = 1 } }
    $4 != "Z" && (($1 ":" $5) in own || $3 in grp) { print $1 }'
}

# end_processes PID...: ends the processes, everything below them and every
# process group among them other than this shell's own: SIGTERM to all at
# once, then SIGKILL to what is left when the one grace period is over.
end_processes() {
  local own pid group start processes=() groups=() left
  [ $# -gt 0 ] || return 0
  own=$(awk '{ sub(/^.*\) /, ""); print $3 }' "/proc/$BASHPID/stat")
  while read -r pid group start; do
    processes+=("$pid:$start")
    [ "$group" = "$own" ] || [[ " ${groups[*]} " == *" $group "* ]] || groups+=("$group")
  done < <(process_tree "$@")
  [ ${#processes[@]} -gt 0 ] || return 0
  kill -TERM -- "${processes[@]%%:*}" "${groups[@]/#/-}" 2>/dev/null || true
  deadline_in "$quorvel_grace_s"
  while :; do
    mapfile -t left < <(still_running "${processes[@]}" -- "${groups[@]}")
    if [ ${#left[@]} -eq 0 ] || ! before_deadline; then break; fi
    sleep 0.05
  done
  # Only what is still the same process: its pid may be another's by now.
  [ ${#left[@]} -eq 0 ] || kill -KILL -- "${left[@]}" 2>/dev/null || true
  return 0
}

quorvel_exit() {
  local status=$? i p children
  # Ending what is already gone is no failure worth a line.
  set +e
  trap - ERR
  # A step of a run that is interrupted has its own children (a build's
  # compilers, a browser's processes), which its own end would orphan; and
  # a script ended by a signal may be waiting for a command in the
  # foreground, which is its child too.
  mapfile -t children < <(process_table |
    awk -v me="$BASHPID" -v reaper="${quorvel_reaper:-}" '$2 == me && $4 != "Z" && $1 != reaper { print $1 }')
  end_processes "${quorvel_pids[@]}" "${children[@]}"
  # Only a process that has ended is waited for, which takes no time: one
  # that not even SIGKILL ends cannot hold the script.
  for p in "${quorvel_pids[@]}"; do kill -0 "$p" 2>/dev/null || wait "$p" 2>/dev/null; done
  for ((i = ${#quorvel_cleanups[@]} - 1; i >= 0; i--)); do eval "${quorvel_cleanups[i]}" 2>/dev/null; done
  # Everything is ended: the reaper goes without ending anything, and is
  # waited for, since it reads its code from this tree (reprotest unmounts
  # the tree as soon as the release that ran in it has ended).
  if [ "${quorvel_reaper:-none}" != none ]; then
    kill -USR1 "$quorvel_reaper" 2>/dev/null
    wait "$quorvel_reaper" 2>/dev/null
  fi
  exit "$status"
}
trap quorvel_exit EXIT

# reaper_ready: returns once the script's reaper keeps the signal that the
# script's death sends it, which a reaper still starting on a busy machine
# would not: before that, what the script starts in a group of its own could
# outlive it. A liveness bound, not a measure.
reaper_ready() {
  [ -n "${quorvel_started_list:-}" ] && [ ! -e "$quorvel_started_list.ready" ] || return 0
  wait_until 60 test -e "$quorvel_started_list.ready" ||
    fail "the script's reaper (scripts/lib/reaper.sh) did not start"
}

# A script killed outright (SIGKILL, as a CI runner or `timeout -k` sends to
# the process group it started) runs no EXIT trap, and what `background`
# started sits in process groups of its own, which that kill never reaches.
# So each script has a reaper, in a group of its own too, which the kernel
# signals when the script dies (scripts/lib/reaper.sh), and which then ends
# what the list of started processes names.
if [ -z "${quorvel_reaper:-}" ]; then
  quorvel_started_list=$(mktemp "${TMPDIR:-/tmp}/quorvel-started.XXXXXX")
  case "$quorvel_started_list" in /*) ;; *) quorvel_started_list=$PWD/$quorvel_started_list ;; esac
  # Read here: in the background command's words it would be the child's.
  quorvel_script_pid=$BASHPID
  set -m
  setpriv --pdeathsig TERM -- bash "$quorvel_root/scripts/lib/reaper.sh" \
    "$quorvel_started_list" "$quorvel_script_pid" </dev/null >/dev/null 2>&1 &
  quorvel_reaper=$!
  set +m
fi
