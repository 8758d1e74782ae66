#!/usr/bin/env bash
# The browser build, made with emscripten and served from its ZIP on
# 127.0.0.1 only, in headless Chromium and in Firefox ESR (in a window on a
# private X server, since headless it finds no GL driver for WebGL): the
# exact lattice in a screenshot of the page once it has drawn frames for some
# seconds and stayed responsive; with WebGL off, the failure line under the
# canvas and exit status 1; opened from a file, the page says how to serve it.
# Builds what it needs (SDL2 for emscripten once, cached in build/web-sdl2).
#   tests/platforms/web.sh
cd "$(dirname "$0")/../.."
script_name=web
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/x11.sh
source scripts/lib/x11.sh
needs platforms em++:emscripten /usr/lib/chromium/chromium:chromium firefox-esr:firefox-esr \
  python3:python3 Xvfb:xvfb convert:imagemagick unzip:unzip
picture_checker

scripts/platforms/sdl2.sh web build/web-sdl2
lap "SDL2 for emscripten"
packed_preset web
lap "the page, its script and module, and their ZIP"

zip=$(ls build/web/quorvel-*-web.zip)
listing=$(zip_members "$zip")
[ "$listing" = "LICENSE.txt quorvel.html quorvel.js quorvel.wasm " ] || fail "the ZIP holds: $listing"
work=$(mktemp -d)
on_exit rm -rf "$work"
unzip -q "$zip" -d "$work"
site=$(echo "$work"/quorvel-*-web)
for file in quorvel.html quorvel.js quorvel.wasm; do
  echo "$file: $(stat -c %s "$site/$file") bytes, $(gzip -9n <"$site/$file" | wc -c) gzipped"
done
grep -q '<title>Quorvel</title>' "$site/quorvel.html" || fail "the page is not titled Quorvel"

start_private_xvfb
for browser in chromium firefox; do
  for check in lattice no-webgl file; do
    logged "$work/$browser-$check.log" tests/web/browser.py "$browser" "$site" "$work/$browser" "$check"
    sed "s/^/$browser $check: /" "$work/$browser-$check.log"
  done
  convert "$work/$browser/lattice/$browser.png" "ppm:$work/$browser.ppm"
  "$checker" "$work/$browser.ppm" --anywhere || fail "$browser: the page's screenshot is not the lattice"
  lap "$browser"
done
echo "=> 484008 pixels exact in the page in Chromium and Firefox; frames, responsiveness, the failure line, file://"
