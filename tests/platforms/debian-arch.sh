#!/usr/bin/env bash
# Another Debian architecture: its row of the platforms' table built and
# packed as a release packs it, against Debian's own SDL2 for it, and run
# under qemu-user: the unit tests pass; a frame that the real SDL2 presents
# (its dummy driver with the software renderer saves each one as a BMP) is
# the exact lattice, so byte-order faults show on a big-endian row; SIGTERM
# ends it with status 0 and nothing printed; an unknown video driver gives
# the failure line and status 1. Its package and tarball then pass the
# checks that every release's artifacts pass (checks/artifacts), their
# programs run from their own bytes. Xvfb's OpenGL path is no judge of byte
# order: Mesa swaps the bytes again on the way to a little-endian X server.
#   tests/platforms/debian-arch.sh ARCH   (a row of the platforms' table)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
# shellcheck source=checks/lib/pictures.sh
source checks/lib/pictures.sh
# shellcheck source=checks/lib/unknown-driver.sh
source checks/lib/unknown-driver.sh
arch=${1:?usage: $0 ARCH}
strict_script "$arch"
[ "$(platform_field "$arch" native)" = false ] ||
  fail "$arch is this machine's own architecture: the test command's packages step checks its row"
need_row "$arch"
need convert imagemagick
build=build/$arch
jobs=$(nproc)

packed=()
pack_row "$arch" "$build" packed "$quorvel_root" -
ctest --test-dir "$build" -L unit --parallel "$jobs" --output-on-failure --no-tests=error ||
  fail "unit tests under qemu"
lap "unit tests under qemu"

picture_checker_built
read -r -a runner <<<"$(runner_of "$arch")"
report=
exact_frame report "$PWD/$build/quorvel" "${runner[@]}"
echo "$build/quorvel: $report"
expect_unknown_driver_failure "$build/quorvel" "${runner[@]}" || fail "the failure line"
lap "the program under qemu"

check_artifacts "${packed[@]}"
lap "the package and the tarball"
unit_tests=$(ctest --test-dir "$build" -L unit -N | sed -n 's/^Total Tests: //p')
names=()
for file in "${packed[@]}"; do names+=("$(basename "$file")"); done
echo "=> $unit_tests unit tests, 1 exact frame of the build and ${#packed[@]} artifacts" \
  "that pass their checks (${names[*]}) on $arch under qemu"
