#!/usr/bin/env bash
# The browser build, made with emscripten and served from its ZIP on
# 127.0.0.1 only, in headless Chromium, and in Firefox ESR and WebKitGTK in
# windows on a private X server (headless Firefox finds no GL driver for
# WebGL): the exact lattice in a screenshot of the page once it has drawn
# frames for some seconds and stayed responsive; with WebGL off, the failure
# line under the canvas and exit status 1; opened from a file, the page says
# how to serve it. The page, its script and its module, each gzipped, stay
# within the download budget. Every check is of the ZIP a user downloads,
# on the files unpacked from it. Builds what it needs (SDL2 for emscripten
# once, cached in build/web-sdl2).
#   tests/platforms/web.sh       builds the ZIP, then checks it
#   tests/platforms/web.sh ZIP   checks that ZIP, as it is
cd "$(dirname "$0")/../.."
script_name=web
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/x11.sh
source scripts/lib/x11.sh
# What a visitor downloads before the first frame: quorvel.html, quorvel.js
# and quorvel.wasm, each as gzip -9n gives it, in bytes.
download_budget=105000
needs platforms em++:emscripten /usr/lib/chromium/chromium:chromium firefox-esr:firefox-esr \
  python3:python3 /usr/bin/python3:python3 Xvfb:xvfb convert:imagemagick unzip:unzip
/usr/bin/python3 -c 'import gi, cairo; gi.require_version("WebKit2", "4.1")
from gi.repository import WebKit2' 2>/dev/null ||
  fail "WebKitGTK for Python is missing: install the Debian packages python3-gi python3-gi-cairo" \
    "gir1.2-webkit2-4.1 (scripts/install-deps.sh platforms does)"
picture_checker

assertions=
if [ $# -eq 0 ]; then
  scripts/platforms/sdl2.sh web build/web-sdl2
  lap "SDL2 for emscripten"
  zip=$(scripts/pack.sh web build/web)
  lap "the page, its script and module, and their ZIP"
  # With emscripten's assertions, a function on the stack at a sleep that
  # asyncify left uninstrumented traps: the same page built with them proves
  # the chain that CMakeLists.txt names complete.
  assertions=build/web-assertions
  mkdir -p "$assertions"
  logged "$assertions/build.log" cmake --preset web -B "$assertions" \
    -DCMAKE_EXE_LINKER_FLAGS=-sASSERTIONS=1
  logged "$assertions/build.log" cmake --build "$assertions" --parallel "$(nproc)"
  lap "the page with emscripten's assertions"
else
  zip=$(realpath "$1")
  script_name=$(basename "$zip")
fi
[[ $(basename "$zip") =~ ^quorvel-[^-]+-web\.zip$ ]] || fail "not named quorvel-VERSION-web.zip: $zip"
listing=$(zip_members "$zip") || fail "not a ZIP"
[ "$listing" = "LICENSE.txt quorvel.html quorvel.js quorvel.wasm " ] || fail "the ZIP holds: $listing"
work=$(mktemp -d)
on_exit rm -rf "$work"
unzip -q "$zip" -d "$work"
site=$(echo "$work"/quorvel-*-web)
download=0
for file in quorvel.html quorvel.js quorvel.wasm; do
  gzipped=$(gzip -9n <"$site/$file" | wc -c)
  echo "$file: $(stat -c %s "$site/$file") bytes, $gzipped gzipped"
  download=$((download + gzipped))
done
((download <= download_budget)) ||
  fail "the page, its script and module are $download bytes gzipped, over the budget of" \
    "$download_budget"
grep -q '<title>Quorvel</title>' "$site/quorvel.html" || fail "the page is not titled Quorvel"

pixels=0
start_private_xvfb
if [ -n "$assertions" ]; then
  mkdir "$work/assertions"
  cp "$assertions"/quorvel.{html,js,wasm} "$work/assertions"
  logged "$work/assertions.log" tests/web/browser.py chromium "$work/assertions" \
    "$work/assertions-run" lattice
  lap "every function on the stack at a sleep instrumented"
fi
for browser in chromium firefox webkit; do
  for check in lattice no-webgl file; do
    log=$work/$browser-$check.log
    if ! tests/web/browser.py "$browser" "$site" "$work/$browser" "$check" >"$log" 2>&1; then
      cat "$log"
      fail "$(tail -n 1 "$log")"
    fi
    sed "s/^/$browser $check: /" "$log"
  done
  convert "$work/$browser/lattice/$browser.png" "ppm:$work/$browser.ppm"
  report=$("$checker" "$work/$browser.ppm" --anywhere) ||
    fail "$browser: the page's screenshot is not the lattice: $report"
  echo "$report"
  pixels=$((pixels + $(pixels_checked "$report")))
  lap "$browser"
done
echo "=> $pixels pixels exact in the page in Chromium, Firefox and WebKitGTK; frames," \
  "responsiveness, the failure line, file://; $download of $download_budget bytes gzipped"
