# Sourced by the checks that ask a running program to end.
#   await_exit PID SECONDS   sets exit_status to the program's exit status once
#   it has ended, or to "none" if it is still running after SECONDS: a
#   liveness bound, never a measure of speed. (Not in a subshell: only the
#   shell that started the program can wait for it.)
await_exit() {
  local pid=$1 seconds=$2 i
  exit_status=none
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      exit_status=0
      wait "$pid" || exit_status=$?
      return
    fi
    sleep 0.1
  done
}
