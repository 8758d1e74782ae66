# shellcheck shell=bash
# The kernel contains a run. scripts/test.sh and scripts/release.sh start
# again inside a PID namespace of their own, whose first process they then
# are: when it ends, however it ends (SIGKILL too), the kernel kills every
# other process of the namespace, those in sessions and process groups of
# their own among them; and unshare --kill-child kills that first process
# when unshare itself is killed. A mount namespace comes with it, for the
# namespace's own /proc, so what a run mounts goes with it too; and a
# /dev/shm of its own, since the programs that name what they keep there by
# their process's id (faketime's semaphore, in reprotest's varied build)
# would meet another run's, whose processes have the same low ids.
#   contain_run SCRIPT ARGUMENT...
# Root makes the namespace itself; a user whom sudo lets run unshare
# without a password has sudo make it and is that user again inside, with
# the same environment; any other user gets one inside a user namespace of
# their own id. Where the kernel refuses all of these (a container without
# CAP_SYS_ADMIN, unprivileged user namespaces turned off) the run goes on
# as it is, and says in one line what then contains it. A run already
# contained (QUORVEL_CONTAINED is set) is not contained again.
#
# The run's first process, contained or not, then makes the run's own
# temporary directory (run_tmpdir): every program the run starts keeps its
# temporary files there, not in the machine's /tmp.
contain_run() {
  local namespace=(unshare --pid --fork --kill-child --mount-proc) environment
  # shellcheck disable=SC2016 # expanded by the namespace's first shell
  local own_shm=(sh -c 'mount -t tmpfs -o mode=1777,nosuid,nodev shm /dev/shm && exec "$@"' sh)
  if [ -z "${QUORVEL_CONTAINED:-}" ]; then
    export QUORVEL_CONTAINED=1
    if [ "$(id -u)" -eq 0 ]; then
      if "${namespace[@]}" "${own_shm[@]}" true 2>/dev/null; then exec "${namespace[@]}" -- "${own_shm[@]}" "$@"; fi
    elif sudo -n "${namespace[@]}" "${own_shm[@]}" true 2>/dev/null; then
      mapfile -d '' environment < <(env -0)
      exec sudo -n "${namespace[@]}" -- "${own_shm[@]}" setpriv --reuid="$(id -u)" --regid="$(id -g)" \
        --init-groups -- env -i "${environment[@]}" "$@"
    elif unshare --user --map-current-user "${namespace[@]:1}" "${own_shm[@]}" true 2>/dev/null; then
      exec unshare --user --map-current-user "${namespace[@]:1}" -- "${own_shm[@]}" "$@"
    fi
    echo "$(basename "$1"): no PID namespace can be had here (a container without CAP_SYS_ADMIN," \
      "or no user namespaces for a user), so what runs this (the container, a CI runner) is what" \
      "ends anything it leaves when it is killed" >&2
  fi
  if [ -z "${QUORVEL_RUN_TMPDIR:-}" ] || [ ! -d "$QUORVEL_RUN_TMPDIR" ]; then run_tmpdir; fi
}

# run_tmpdir: the run's own temporary directory, quorvel-run.XXXXXX in the
# machine's (TMPDIR, or /tmp), exported as TMPDIR and QUORVEL_RUN_TMPDIR for
# every script and program of the run, and removed by the first process's
# EXIT trap. What programs leave in TMPDIR goes with it: lintian's MLDBM
# files, the browsers' profiles and scratch folders, Wine's server folder
# (Debian's Wine keeps it in TMPDIR). The JVM keeps its performance data in
# /tmp whatever TMPDIR says, so it keeps none (-XX:-UsePerfData). Mode 1777,
# as /tmp's: the reproducibility check's other user works below it. The run
# holds a lock on its .run file while any of its processes lives; a run
# that was given SIGKILL, whose trap never ran, leaves its directory to the
# next run, which removes each one whose lock is free.
run_tmpdir() {
  local base=${TMPDIR:-/tmp} ended lock
  for ended in "$base"/quorvel-run.*; do
    if [ ! -O "$ended" ] || [ ! -f "$ended/.run" ]; then continue; fi
    exec {lock}<"$ended/.run" || continue
    if flock -n "$lock"; then run_tmpdir_removed "$ended"; fi
    exec {lock}<&-
  done
  QUORVEL_RUN_TMPDIR=$(mktemp -d "$base/quorvel-run.XXXXXX") ||
    fail "no temporary directory for the run can be made in $base"
  chmod 1777 "$QUORVEL_RUN_TMPDIR"
  : >"$QUORVEL_RUN_TMPDIR/.run"
  exec {run_lock}<"$QUORVEL_RUN_TMPDIR/.run"
  flock -n "$run_lock"
  on_exit run_tmpdir_removed "$QUORVEL_RUN_TMPDIR"
  export QUORVEL_RUN_TMPDIR TMPDIR=$QUORVEL_RUN_TMPDIR
  export JAVA_TOOL_OPTIONS="${JAVA_TOOL_OPTIONS:+$JAVA_TOOL_OPTIONS }-XX:-UsePerfData"
}

# run_tmpdir_removed DIR: a run's temporary directory deleted, unless
# something is still mounted at or below it (a step killed before it undid
# its mounts): nothing is ever deleted through a mount, and what is left is
# said.
run_tmpdir_removed() {
  local mounted
  mounted=$(findmnt -rn -o TARGET | awk -v dir="$1" '$0 == dir || index($0, dir "/") == 1')
  if [ -n "$mounted" ]; then
    echo "the run's temporary directory $1 is left as it is: mounted below it: $mounted"
  else
    rm -rf "$1"
  fi
}
