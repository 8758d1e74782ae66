#!/usr/bin/env bash
# Installs the Debian packages that building and running (run), building and
# testing (test) or the other platforms' checks (platforms) need, and only
# those that are missing.
#   scripts/install-deps.sh GROUP...
set -euo pipefail

# Each package has a user: the build, a test or a script named beside it.
run_packages=(cmake g++ make libsdl2-dev)
test_packages=(
  "${run_packages[@]}"
  googletest libgtest-dev libbenchmark-dev
  # end to end, and scripts/screenshot.sh and scripts/long-run.sh
  xvfb libgl1-mesa-dri libx11-dev libxtst-dev xdotool imagemagick
  valgrind clang-format clang-tidy
  # the closed-descriptors test: where each write of the program goes
  strace
  # scripts/test.sh: every shell script checked; clang-tidy's file list; the
  # tracked files that scripts/test.sh, release.sh and release-facts.sh list
  shellcheck jq git
  # release: readelf and nm; dpkg-shlibdeps and file for CPack's dependencies;
  # fakeroot, so that the archives' files are root's whoever builds them
  binutils dpkg-dev file fakeroot
  # the package's checks: lintian, desktop-file-validate, appstreamcli, man
  lintian desktop-file-utils appstream man-db
  # the release made twice by reprotest, with its variations (faketime,
  # disorderfs, every locale, sudo for another user) and diffoscope's text
  # when they differ, with bsdtar for the archives
  reprotest faketime disorderfs locales-all sudo diffoscope-minimal libarchive-tools
)
# The other platforms' checks (tests/platforms), which scripts/test.sh
# --quick leaves out, a group for each, and `platforms` for all of them.
# A|B: whichever of the two is installed will do; otherwise the first that
# the release has as a real package (sid's qemu-user-static is only a name
# that qemu-user provides).
# Windows under Wine with a window manager:
windows_packages=(g++-mingw-w64-x86-64-win32 wine wine64 xvfb openbox wmctrl imagemagick dpkg-dev unzip zip)
# the browser build in Chromium, Firefox ESR and WebKitGTK (driven from
# Debian's python3 through PyGObject):
web_packages=(emscripten chromium firefox-esr python3 python3-gi python3-gi-cairo
  gir1.2-webkit2-4.1 xvfb imagemagick unzip zip)
# the other Debian architectures (arm64, armhf, i386, s390x) under qemu:
cross_packages=(
  g++-s390x-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
  "qemu-user-static|qemu-user" dpkg-dev imagemagick
)
# Wayland under a headless sway:
wayland_packages=(sway grim jq)
# the other Debian releases, in systems of their own made with debootstrap:
releases_packages=(debootstrap)
platform_packages=("${windows_packages[@]}" "${web_packages[@]}" "${cross_packages[@]}"
  "${wayland_packages[@]}" "${releases_packages[@]}")

wanted=()
[ $# -gt 0 ] || set -- usage
for group in "$@"; do
  case "$group" in
    run) wanted+=("${run_packages[@]}") ;;
    test) wanted+=("${test_packages[@]}") ;;
    platforms) wanted+=("${platform_packages[@]}") ;;
    windows) wanted+=("${windows_packages[@]}") ;;
    web) wanted+=("${web_packages[@]}") ;;
    cross) wanted+=("${cross_packages[@]}") ;;
    wayland) wanted+=("${wayland_packages[@]}") ;;
    releases) wanted+=("${releases_packages[@]}") ;;
    *) echo "usage: $0 run|test|platforms|windows|web|cross|wayland|releases..." >&2; exit 2 ;;
  esac
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "Not a Debian-based system: install the equivalents of these yourself:" >&2
  echo "  ${wanted[*]}" >&2
  exit 0
fi

# A package whose triggers are still to run (another apt is at work) is
# there to use all the same.
installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}
missing=()
for entry in "${wanted[@]}"; do
  found=false
  IFS='|' read -r -a choices <<<"$entry"
  for package in "${choices[@]}"; do installed "$package" && found=true; done
  [ "$found" = true ] || missing+=("$entry")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "=> ${#wanted[@]} packages present"
  exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
# How long another apt (unattended upgrades, another checkout's test
# command) may hold apt's and dpkg's locks before this gives up.
lock_limit_s=900
# apt_get ARGUMENT...: apt-get, which waits while another apt holds its lock
# and says so, up to the limit; any other failure ends the script at once.
apt_get() {
  local out status waited=0
  out=$(mktemp)
  while :; do
    status=0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$out" 2>&1 || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$out"; then
      cat "$out"
      rm -f "$out"
      return "$status"
    fi
    if [ "$waited" -ge "$lock_limit_s" ]; then
      cat "$out" >&2
      rm -f "$out"
      echo "Another apt held its lock for more than $lock_limit_s s: try again once it is done" >&2
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "Waiting for another apt, which holds the lock: $(grep -m 1 'lock' "$out")" >&2
    sleep 5
    waited=$((waited + 5))
  done
}
# Each stage says when it is done, for the minute or two a fresh machine takes.
apt_get update -qq
echo "package lists: $SECONDS s"
# Of each A|B, the first that this release has as a real package.
for i in "${!missing[@]}"; do
  IFS='|' read -r -a choices <<<"${missing[i]}"
  [ ${#choices[@]} -gt 1 ] || continue
  for package in "${choices[@]}"; do
    if apt-cache show --no-all-versions "$package" 2>/dev/null | grep -q '^Package: '; then
      missing[i]=$package
      break
    fi
  done
  [ "${missing[i]}" = "${missing[i]%%|*}" ] || { echo "None of ${missing[i]} is known to apt" >&2; exit 1; }
done
SECONDS=0
apt_get install -y -qq --no-install-recommends "${missing[@]}"
echo "${#missing[@]} packages installed: $SECONDS s"
echo "=> ${#wanted[@]} packages present, ${#missing[@]} of them installed now"
