# shellcheck shell=bash
# The one way every script of the project fails, waits and ends what it
# started. Sourcing it defines functions and nothing else; a script then says
#   source "$(dirname "$0")/../lib/base.sh"   (any path to this file)
#   strict_script [NAME]
# which sets -Eeuo pipefail, names the script's messages (its file's name by
# default) and installs the EXIT trap that ends what `background` started
# and runs what `on_exit` queued. Every message of its own goes to standard
# error, so that standard output stays the script's result.
#
# What runs the script is what contains it: scripts/test.sh and
# scripts/release.sh put their whole run in a PID namespace that the kernel
# ends with them (scripts/lib/contain.sh). The trap here only tidies up
# after a script that ends by itself or by a signal it can catch.

# strict_script [NAME]
strict_script() {
  set -Eeuo pipefail
  script_name=${1:-$(basename "$0" .sh)}
  # A command that ends the script through set -e says so: no failure
  # without a word.
  trap 'echo "$script_name: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
  script_pid=$BASHPID
  trap script_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  lap_start=$SECONDS
}

# fail MESSAGE...: says what went wrong, then ends the script.
fail() {
  trap - ERR
  echo "${script_name:-$(basename "$0")}: $*" >&2
  exit 1
}

# not_run REASON...: ends a script that this machine cannot run, with the
# reason as its count line and status 77, which CTest's SKIP_RETURN_CODE
# and scripts/test.sh's steps take as not run: named, never passed over.
not_run() {
  trap - ERR
  echo "=> $*"
  exit 77
}

# lap WHAT: the time since the last lap, one line on standard error, so
# that a long step shows its progress stage by stage.
lap() {
  echo "$1: $((SECONDS - ${lap_start:-0})) s" >&2
  lap_start=$SECONDS
}

# needs GROUP COMMAND:PACKAGE...: fails at once when a command is missing,
# naming its Debian package and the group of scripts/install-deps.sh that
# installs it, rather than minutes later with a puzzling error. The one way
# a script says what it needs.
needs() {
  local group=$1 pair
  shift
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 ||
      fail "${pair%%:*} is missing: install the Debian package ${pair#*:} (scripts/install-deps.sh $group does)"
  done
}

# deadline_in SECONDS: prints the time that many seconds from now, in
# microseconds, for before_deadline.
deadline_in() { echo $((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000)); }
# before_deadline DEADLINE: whether that time is still to come.
before_deadline() { [ "${EPOCHREALTIME//[!0-9]/}" -lt "$1" ]; }

# wait_until SECONDS COMMAND...: polls the command every 0.1 s until it
# succeeds; returns 1 if it never did within SECONDS. A liveness bound,
# never a measure.
wait_until() {
  local deadline
  deadline=$(deadline_in "$1")
  shift
  until "$@"; do
    before_deadline "$deadline" || return 1
    sleep 0.1
  done
}

# background COMMAND...: starts the command, or a function, in the
# background, leading a process group of its own, which the EXIT trap ends
# as a whole unless it has been waited for by await_exit. Its pid is in $!
# as for any background command; redirections given to the call are the
# command's.
background() {
  set -m
  "$@" &
  set +m
  script_groups+=("$!")
}
script_groups=()

# await_exit PID SECONDS: returns the exit status of a process started by
# `background` once it has ended; if it still runs after SECONDS, its
# process group is ended and the status is 124, as timeout(1) gives it.
await_exit() {
  local pid=$1 timer status=0 ended=
  sleep "$2" &
  timer=$!
  wait -n -p ended "$pid" "$timer" || status=$?
  if [ "$ended" = "$timer" ]; then
    end_group "$pid"
    wait "$pid" 2>/dev/null || true
    status=124
  else
    # SIGKILL: a timer not yet become sleep would run the script's traps.
    kill -KILL "$timer" 2>/dev/null || true
    wait "$timer" 2>/dev/null || true
  fi
  forget_group "$pid"
  return "$status"
}

# end_group PGID: SIGTERM to the process group, and SIGKILL to what is left
# of it after a grace period of 5 s.
end_group() {
  local pgid=$1 i
  kill -TERM -- "-$pgid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 -- "-$pgid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pgid" 2>/dev/null || true
}

forget_group() {
  local kept=() g
  for g in "${script_groups[@]}"; do [ "$g" = "$1" ] || kept+=("$g"); done
  script_groups=("${kept[@]}")
}

# on_exit COMMAND...: run by the EXIT trap, the last one given first
# (on_exit rm -rf "$dir" for a scratch directory).
on_exit() { script_cleanups+=("$(printf '%q ' "$@")"); }
script_cleanups=()

script_exit() {
  local status=$? i group
  trap - ERR
  # A child of the script that is killed before it becomes its command
  # runs the trap too: it is no end of the script's.
  [ "$BASHPID" = "$script_pid" ] || exit "$status"
  # Ending what is already gone is no failure worth a line.
  set +e
  for group in "${script_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null; done
  for group in "${script_groups[@]}"; do end_group "$group"; done
  for ((i = ${#script_cleanups[@]} - 1; i >= 0; i--)); do eval "${script_cleanups[i]}" 2>/dev/null; done
  exit "$status"
}

# zip_members ZIP: the files a ZIP holds below its top folder, sorted, on
# one line.
zip_members() { unzip -Z1 "$1" | sed 's|^[^/]*/||' | grep -v '/$\|^$' | sort | tr '\n' ' '; }
