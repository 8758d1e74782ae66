#!/usr/bin/env bash
# The browser build, made with emscripten: its row of the platforms' table
# built and packed as a release packs it, the same page built with
# emscripten's assertions (with them, a function on the stack at a sleep
# that asyncify left uninstrumented traps, so the page running proves the
# chain that CMakeLists.txt names complete), then its ZIP checked as a user
# gets it (checks/artifacts/web-zip.sh: in Chromium, Firefox and WebKitGTK).
#   tests/platforms/web.sh [ROW]   (default: web)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=checks/lib/x11.sh
source checks/lib/x11.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
name=${1:-web}
strict_script "$name"
need_row "$name"

packed=()
pack_row "$name" "build/$name" packed "$quorvel_root" -
assertions=build/$name-assertions
mkdir -p "$assertions"
logged "$assertions/build.log" cmake --preset "$(platform_field "$name" preset)" -B "$assertions" \
  "$(cache_setting "$name")" -DCMAKE_EXE_LINKER_FLAGS=-sASSERTIONS=1
logged "$assertions/build.log" cmake --build "$assertions" --parallel "$(nproc)"
lap "the page with emscripten's assertions"
work=$(mktemp -d)
on_exit rm -rf "$work"
mkdir "$work/page"
cp "$assertions"/quorvel.{html,js,wasm} "$work/page"
start_private_xvfb
logged "$work/assertions.log" checks/web/browser.py chromium "$work/page" "$work/run" lattice
echo "the page with emscripten's assertions: $(tail -n 1 "$work/assertions.log")"
lap "every function on the stack at a sleep instrumented"

check_artifacts "${packed[@]}"
