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
contain_run() {
  local namespace=(unshare --pid --fork --kill-child --mount-proc) environment
  # shellcheck disable=SC2016 # expanded by the namespace's first shell
  local own_shm=(sh -c 'mount -t tmpfs -o mode=1777,nosuid,nodev shm /dev/shm && exec "$@"' sh)
  [ -z "${QUORVEL_CONTAINED:-}" ] || return 0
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
}
