#!/usr/bin/env bash
# The browser build, made with emscripten: its row of the platforms' table
# built and packed once, as a release packs it, and its ZIP checked as a
# user gets it (checks/artifacts/web-zip.sh: in Chromium, Firefox and
# WebKitGTK), its SDL2 run under Node.js (what the page draws with works,
# what was cut out of it fails with SDL2's error:
# tests/platforms/web-software-renderer.c), the same page built with
# emscripten's assertions (with them, a function on the stack at a sleep
# that asyncify left uninstrumented traps, so the page running proves the
# chain that CMakeLists.txt names complete).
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

# An emscripten that links no program at all the way the page is linked,
# with link-time optimisation, leaves nothing of the project's to test
# here: the step is named as not run, with the toolchain's own error. sid's
# emscripten 6.0.5 is one: its JavaScript library asks for
# __cxa_increment_exception_refcount, which its runtime built without
# exceptions lacks, for an empty C program too.
probe=$(mktemp -d)
on_exit rm -rf "$probe"
echo 'int main(void) { return 0; }' >"$probe/empty.c"
# Run as the toolchain file runs it, with Debian's modules for its tools.
if ! (cd "$probe" && NODE_PATH=/usr/share/nodejs emcc -Oz -flto empty.c -o empty.js) >"$probe/log" 2>&1; then
  cat "$probe/log"
  said=$(grep -m 1 'error: ' "$probe/log" | sed 's/.*error: //; s/^[^ ]*: //' | cut -c 1-160 || true)
  not_run "this machine's emscripten ($(emcc --version | head -n 1 | sed 's/.*) //; s/ .*//'))" \
    "links no program with -flto, as the page is linked (${said:-its error is above}), so nothing" \
    "of the page is tested here"
fi

row_released "$name" "build/$name"
lap "built, packed and its ZIP verified in every browser"
work=$(mktemp -d)
on_exit rm -rf "$work"
sdl2=$(cache_dir "$name")/install
logged "$work/renderer.log" emcc -O1 -Wall -Wextra -Werror -I"$sdl2/include/SDL2" \
  tests/platforms/web-software-renderer.c "$sdl2/lib/libSDL2.a" -sEXIT_RUNTIME=1 \
  -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0 -o "$work/renderer.js"
status=0
node "$work/renderer.js" >"$work/renderer.out" 2>&1 || status=$?
sed 's/^/its SDL2: /' "$work/renderer.out"
[ "$status" -eq 0 ] || fail "its SDL2 under Node.js: $(grep -c '^FAIL' "$work/renderer.out") cases failed" \
  "(exit status $status)"
lap "its SDL2 draws what the page draws and fails loudly at what was cut"
assertions=build/$name-assertions
mkdir -p "$assertions"
mapfile -t settings < <(cache_setting "$name")
logged "$assertions/build.log" cmake --preset "$(platform_field "$name" preset)" -B "$assertions" \
  "${settings[@]}" -DCMAKE_EXE_LINKER_FLAGS=-sASSERTIONS=1
logged "$assertions/build.log" cmake --build "$assertions" --parallel "$(nproc)"
lap "the page with emscripten's assertions"
mkdir "$work/page"
cp "$assertions"/quorvel.{html,js,wasm} "$work/page"
start_private_xvfb
logged "$work/assertions.log" checks/web/browser.py chromium "$work/page" "$work/run" lattice
echo "the page with emscripten's assertions: $(tail -n 1 "$work/assertions.log")"
lap "every function on the stack at a sleep instrumented"
echo "=> $(verified_artifacts "build/$name") in every browser; its SDL2 under Node.js," \
  "and the page with emscripten's assertions in Chromium"
