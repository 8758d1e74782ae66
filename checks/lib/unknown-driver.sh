# shellcheck shell=bash
# Sourced by the checks that run a built, installed or packaged program where
# no display is needed: with a video driver that does not exist, it must print
# its one failure line and end with status 1.
#   expect_unknown_driver_failure PROGRAM [RUNNER...]
# A runner (wine, qemu) goes before the program; Windows's text mode ends the
# line with CR LF, and only that CR is taken off before comparing.
unknown_driver=nosuchdriver
unknown_driver_line="Error in CSDL::Init : $unknown_driver not available"

expect_unknown_driver_failure() {
  local program=$1 out status=0
  shift
  out=$(SDL_VIDEODRIVER=$unknown_driver "$@" "$program") || status=$?
  out=${out%$'\r'}
  if [ "$status" -ne 1 ] || [ "$out" != "$unknown_driver_line" ]; then
    echo "$program with SDL_VIDEODRIVER=$unknown_driver: exit status $status, printed '$out'"
    echo "expected exit status 1 and '$unknown_driver_line'"
    return 1
  fi
}
