#!/usr/bin/env bash
# A Debian architecture: its row of the platforms' table built and packed
# once, as a release packs it, against Debian's own SDL2 for it. For another
# architecture, its unit tests, built in the same tree, pass under
# qemu-user; this machine's own is built natively, with warnings as errors,
# in build/test-release (so that a build/release of the user's keeps its
# settings), and the release's facts are checked in it. Its package
# and tarball, the row's part of the test command's release, pass the checks
# that every release's artifacts pass (checks/artifacts, each given its
# row's arguments), their programs run from their own bytes under qemu:
# each shows the exact lattice in a frame that the real SDL2
# presents (its dummy driver with the software renderer saves each one as a
# BMP), so byte-order faults show on a big-endian row, and prints the
# failure line for an unknown video driver. Xvfb's OpenGL path is no judge
# of byte order: Mesa swaps the bytes again on the way to a little-endian X
# server.
#   tests/platforms/debian-arch.sh ARCH   (a row of the platforms' table)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
arch=${1:?usage: $0 ARCH}
strict_script "$arch"
need_row "$arch"
if [ "$(platform_field "$arch" native)" = true ]; then
  row_released "$arch" build/test-release -DQUORVEL_WARNINGS_AS_ERRORS=ON
  lap "built, packed and its artifacts verified"
  facts=$(tests/release/release-facts.sh build/test-release | sed -n 's/^=> //p')
  echo "=> $(verified_artifacts build/test-release) on $arch, built natively; $facts"
  exit 0
fi
build=build/$arch

row_released "$arch" "$build"
lap "built, packed and its artifacts verified"
ctest --test-dir "$build" -L unit --parallel "$(nproc)" --output-on-failure --no-tests=error ||
  fail "unit tests under qemu"
lap "unit tests under qemu"
unit_tests=$(ctest --test-dir "$build" -L unit -N | sed -n 's/^Total Tests: //p')
echo "=> $unit_tests unit tests under qemu, and $(verified_artifacts "$build") on $arch"
