#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64: its row of the platforms'
# table built and packed once, as a release packs it, its ZIP checked as a
# user gets it (checks/artifacts/windows-zip.sh: under Wine, on a private X
# server with a window manager), then
# what only the build's symbols show (the ZIP's copy is stripped).
#   tests/platforms/windows.sh [ROW]   (default: windows)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
name=${1:-windows}
strict_script "$name"
need_row "$name"

row_released "$name" "build/$name"
exe=build/$name/quorvel.exe
symbols=$(x86_64-w64-mingw32-nm "$exe")
grep -qw console_ansi_main <<<"$symbols" || fail "does not enter through SDL2main"
grep -qw SDL_main <<<"$symbols" || fail "has no SDL_main for SDL2main to call"
grep -qw __stack_chk_fail <<<"$symbols" || fail "no stack protector"
echo "=> $(verified_artifacts "build/$name") under Wine; $exe enters through SDL2main," \
  "with the stack protector"
