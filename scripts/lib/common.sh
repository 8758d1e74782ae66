# shellcheck shell=bash
# Sourced by the project's scripts: one way to fail, to time stages, to wait
# for a state, to run a logged command, and to end what a script started.
#   source "$(dirname "$0")/../lib/common.sh"   (any path to this file)
# It sets -euo pipefail, names the script's messages after the script, and
# installs the EXIT trap: a script adds to it with `started` and `on_exit`,
# never with a trap of its own.
set -Eeuo pipefail
# A command that ends the script through set -e says so: no failure without a word.
trap 'echo "$script_name: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
quorvel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
script_name=${script_name:-$(basename "$0" .sh)}

# fail MESSAGE...: says what went wrong, then ends the script.
fail() {
  trap - ERR
  echo "$script_name: $*"
  exit 1
}

# lap WHAT: the time since the last lap, one line, so a long step shows its
# progress stage by stage.
lap_start=$SECONDS
lap() {
  echo "$1: $((SECONDS - lap_start)) s"
  lap_start=$SECONDS
}

# need COMMAND PACKAGE [WHO]: fails at once, naming the Debian package, when
# a command is missing, rather than minutes later with a puzzling error.
need() {
  command -v "$1" >/dev/null 2>&1 ||
    fail "$1 is missing: install the Debian package $2 (scripts/install-deps.sh ${3:-test} does)"
}

# qemu_for ARCH: puts in `qemu` the qemu-user command that runs programs of
# that Debian architecture: qemu-CPU-static where qemu-user-static ships it
# (Debian 12 and 13), otherwise qemu-CPU (qemu-user, static itself since).
# qemu names the 32-bit PC i386 where GNU says i686.
# shellcheck disable=SC2034
qemu_for() {
  local cpu
  cpu=$(dpkg-architecture -a "$1" -q DEB_HOST_GNU_CPU 2>/dev/null) ||
    fail "'$1' is not a Debian architecture (dpkg-architecture -L lists them)"
  [[ $cpu =~ ^i[3-6]86$ ]] && cpu=i386
  qemu=$(command -v "qemu-$cpu-static" || command -v "qemu-$cpu") ||
    fail "qemu-$cpu-static or qemu-$cpu is missing: install the Debian package qemu-user-static" \
      "or qemu-user (scripts/install-deps.sh platforms does)"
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
# it has ended, or to "none" if it still runs after SECONDS. In the shell
# that started the process, since only that one can wait for it.
# shellcheck disable=SC2034
await_exit() {
  local pid=$1 deadline
  exit_status=none
  deadline_in "$2"
  while kill -0 "$pid" 2>/dev/null; do
    before_deadline || return 0
    sleep 0.1
  done
  exit_status=0
  wait "$pid" || exit_status=$?
  forget "$pid"
}

# logged LOG COMMAND...: runs the command with its output appended to LOG; if
# it fails, the log is shown before the script ends and cleans up.
logged() {
  local log=$1 status=0
  shift
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- $log"
    cat "$log"
    fail "$* (exit status $status)"
  fi
}

# packed_preset PRESET: configures and builds the preset in build/PRESET and
# makes its packages there anew with CPack, whose log is shown if it fails.
packed_preset() {
  (cd "$quorvel_root" && cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" --parallel "$(nproc)")
  rm -f "$quorvel_root/build/$1"/quorvel-*.zip "$quorvel_root/build/$1/cpack.log"
  (cd "$quorvel_root/build/$1" && logged cpack.log cpack)
}

# clone_copy DIR: a fresh clone of the project's commit in DIR, with the
# uncommitted changes of the work tree (tracked files and untracked ones git
# does not ignore) laid on top, so that what is tried is what is there.
clone_copy() {
  rm -rf "$1"
  git -C "$quorvel_root" clone --quiet --no-local . "$1"
  (cd "$quorvel_root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 tar -c --ignore-failed-read -f - 2>/dev/null) | tar -x -C "$1"
}

# unmounted_under DIR: fails if anything is mounted at or below DIR, so that
# nothing is ever deleted through a mount.
unmounted_under() {
  local mounted
  mounted=$(findmnt -rn -o TARGET | awk -v dir="$1" '$0 == dir || index($0, dir "/") == 1')
  [ -z "$mounted" ] || fail "mounted under $1, so nothing there is deleted: $mounted (unmount it first)"
}

# pixels_checked REPORT: how many pixels the picture checker's report says
# it found exact, or nothing if it found none.
pixels_checked() { sed -n 's/^\([0-9][0-9]*\) pixels, every one the lattice.*/\1/p' <<<"${1##*: }"; }

# zip_members ZIP: the files a ZIP holds below its top folder, sorted, on
# one line.
zip_members() { unzip -Z1 "$1" | sed 's|^[^/]*/||' | grep -v '/$\|^$' | sort | tr '\n' ' '; }

# save_frames DIR COMMAND...: runs the command in DIR on SDL2's dummy video
# driver with its software renderer, which saves each presented frame there
# as a BMP, with its standard output in DIR/out and its errors in DIR/err;
# puts its pid, which the EXIT trap ends, in `frames_pid`.
# shellcheck disable=SC2034
save_frames() {
  local dir=$1
  shift
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software SDL_VIDEO_DUMMY_SAVE_FRAMES=1 \
    exec "$@") >"$dir/out" 2>"$dir/err" &
  frames_pid=$!
  started "$frames_pid"
}

# saved_frames DIR: the frames saved so far, oldest first.
saved_frames() { find "$1" -maxdepth 1 -name '*.bmp' | sort; }

# await_frames DIR COUNT SECONDS: waits until COUNT frames are saved in DIR,
# or the program of save_frames has ended; returns 1 if neither came.
await_frames() { wait_until "$3" frames_or_end "$1" "$2"; }
frames_or_end() { [ "$(saved_frames "$1" | wc -l)" -ge "$2" ] || ! kill -0 "$frames_pid" 2>/dev/null; }

# as_unprivileged: when the script runs as root, sets `as_user` to the
# command that runs what follows it as the unprivileged user nobody (65534),
# for what will not run as root or must be shown to work without it; leaves
# it empty otherwise.
# shellcheck disable=SC2034
as_unprivileged() {
  as_user=()
  [ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
}

# picture_checker: builds the tool that compares a picture with the lattice
# (quorvel_check_picture, in the dev build, which is configured first if it
# is not yet) and puts its path in `checker`, before anything slow starts.
# shellcheck disable=SC2034
picture_checker() {
  local build=$quorvel_root/build/dev log
  log=$(mktemp)
  on_exit rm -f "$log"
  [ -f "$build/CMakeCache.txt" ] || (cd "$quorvel_root" && logged "$log" cmake --preset dev)
  logged "$log" cmake --build "$build" --target quorvel_check_picture
  checker=$build/tests/quorvel_check_picture
}

# started PID: the EXIT trap ends the process and every process below it
# (SIGTERM, then SIGKILL after 5 s) unless it has been waited for. on_exit COMMAND...: run by the trap,
# the last one given first (on_exit rm -rf "$dir" for a scratch directory).
quorvel_pids=()
quorvel_cleanups=()
started() { quorvel_pids+=("$1"); }
forget() {
  local kept=() p
  for p in "${quorvel_pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  quorvel_pids=("${kept[@]}")
}
on_exit() { quorvel_cleanups+=("$(printf '%q ' "$@")"); }

# process_tree PID: the process and all its descendants, read at once, so
# that none is missed by being orphaned while the others are ended.
process_tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 }
    END { for (p in parent) { q = p; while (q != root && q in parent && q > 1) q = parent[q]
      if (q == root) print p } }'
}

quorvel_exit() {
  local status=$? i p descendants=()
  # Ending what is already gone is no failure worth a line.
  set +e
  trap - ERR
  # A step of a run that is interrupted has its own children (a build's
  # compilers, a browser's processes), which its own end would orphan.
  for p in "${quorvel_pids[@]}"; do mapfile -t -O "${#descendants[@]}" descendants < <(process_tree "$p"); done
  [ "${#descendants[@]}" -eq 0 ] || kill -TERM "${descendants[@]}" 2>/dev/null
  for p in "${descendants[@]}"; do
    wait_until 5 eval "! kill -0 $p 2>/dev/null"
    kill -KILL "$p" 2>/dev/null
  done
  for p in "${quorvel_pids[@]}"; do wait "$p" 2>/dev/null; done
  for ((i = ${#quorvel_cleanups[@]} - 1; i >= 0; i--)); do eval "${quorvel_cleanups[i]}" 2>/dev/null; done
  exit "$status"
}
trap quorvel_exit EXIT
