#!/usr/bin/env bash
# Checks the web ZIP as a user gets it, on the files unpacked from it,
# served on 127.0.0.1 only: in headless Chromium, and in Firefox ESR and
# WebKitGTK in windows on a private X server (headless Firefox finds no GL
# driver for WebGL), the exact lattice in a screenshot of the page once it
# has drawn frames for some seconds and stayed responsive; with WebGL off,
# the failure line under the canvas and exit status 1; opened from a file,
# the page says how to serve it. The page, its script and its module, each
# gzipped, stay within the download budget. It reads the ZIP alone, with
# the picture checker on PATH (checks/lib/pictures.sh).
#   checks/artifacts/web-zip.sh ZIP   (quorvel-VERSION-web.zip)
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
# shellcheck source=checks/lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=checks/lib/pictures.sh
source "$(dirname "$0")/../lib/pictures.sh"
[ $# -eq 1 ] || { echo "usage: $0 ZIP" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath "$1")
strict_script "$(basename "$zip")"
# What a visitor downloads before the first frame: quorvel.html, quorvel.js
# and quorvel.wasm, each as gzip -9n gives it, in bytes.
download_budget=100000
browsers=(chromium firefox webkit)
needs check-web-zip /usr/lib/chromium/chromium:chromium firefox-esr:firefox-esr \
  python3:python3 /usr/bin/python3:python3 Xvfb:xvfb convert:imagemagick unzip:unzip
/usr/bin/python3 -c 'import gi, cairo; gi.require_version("WebKit2", "4.1")
from gi.repository import WebKit2' 2>/dev/null ||
  fail "WebKitGTK for Python is missing: install the Debian packages python3-gi python3-gi-cairo" \
    "gir1.2-webkit2-4.1 (scripts/install-deps.sh check-web-zip does)"
picture_checker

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

start_private_xvfb
pictures_exact=0
for browser in "${browsers[@]}"; do
  for check in lattice no-webgl file; do
    log=$work/$browser-$check.log
    if ! "$here/web/browser.py" "$browser" "$site" "$work/$browser" "$check" \
      >"$log" 2>&1; then
      cat "$log"
      fail "$(tail -n 1 "$log")"
    fi
    sed "s/^/$browser $check: /" "$log"
  done
  convert "$work/$browser/lattice/$browser.png" "ppm:$work/$browser.ppm"
  report=$(screen_exact "$work/$browser.ppm") ||
    fail "$browser: the page's screenshot is not the lattice: $report"
  echo "$report"
  pictures_exact=$((pictures_exact + 1))
  lap "$browser"
done
echo "=> $pictures_exact pictures of the page exact, pixel for pixel, in Chromium, Firefox and" \
  "WebKitGTK; frames, responsiveness, the failure line, file://; $download of" \
  "$download_budget bytes gzipped"
