#!/usr/bin/env bash
# Installs the Debian packages that building and running (run) or building and
# testing (test) need, and only those that are missing.
set -euo pipefail

run_packages=(cmake g++ make pkg-config libsdl2-dev)
test_packages=(
  "${run_packages[@]}"
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libx11-dev libxtst-dev x11-utils xdotool imagemagick
  valgrind clang-format clang-tidy binutils dpkg-dev file
)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "Not a Debian-based system: install the equivalents of these yourself:" >&2
  echo "  ${wanted[*]}" >&2
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
