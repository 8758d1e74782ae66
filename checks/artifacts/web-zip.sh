#!/usr/bin/env bash
# Checks the web ZIP as a user gets it, on the files unpacked from it,
# served on 127.0.0.1 only: in headless Chromium, and in Firefox ESR and
# WebKitGTK in windows on a private X server (headless Firefox finds no GL
# driver for WebGL), the exact lattice in a screenshot of the page once it
# has drawn frames for some seconds and stayed responsive, with WebGL and
# with WebGL turned off; opened from a file, the page says how to serve it;
# with SDL2 given a video driver it lacks, the page shows the program's
# error line and reports its end, with status 1.
# The page, its script and its module, each gzipped, stay within the
# download budget, and their precompressed copies hold their bytes. It
# reads the ZIP alone, with the picture checker on PATH
# (checks/lib/pictures.sh).
#   checks/artifacts/web-zip.sh ZIP   (quorvel-VERSION-web.zip)
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
# shellcheck source=checks/lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=checks/lib/pictures.sh
source "$(dirname "$0")/../lib/pictures.sh"
[ $# -eq 1 ] || { echo "usage: $0 ZIP" >&2; exit 2; }
checks=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath "$1")
strict_script "$(basename "$zip")"
# What a visitor downloads before the first frame: quorvel.html, quorvel.js
# and quorvel.wasm, each as gzip -9n gives it, in bytes.
download_budget=70000
browsers=(chromium firefox webkit)
needs check-web-zip /usr/lib/chromium/chromium:chromium firefox-esr:firefox-esr \
  python3:python3 /usr/bin/python3:python3 Xvfb:xvfb convert:imagemagick unzip:unzip brotli:brotli
/usr/bin/python3 -c 'import gi, cairo; gi.require_version("WebKit2", "4.1")
from gi.repository import WebKit2' 2>/dev/null ||
  fail "WebKitGTK for Python is missing: install the Debian packages python3-gi python3-gi-cairo" \
    "gir1.2-webkit2-4.1 (scripts/install-deps.sh check-web-zip does)"
picture_checker

# files_checked: the ZIP's name and files, unpacked (site), each
# precompressed copy holding its file's bytes, and the download within its
# budget (download, brotli_download).
files_checked() {
  local listing expected file gzipped
  [[ $(basename "$zip") =~ ^quorvel-[^-]+-web\.zip$ ]] || fail "not named quorvel-VERSION-web.zip: $zip"
  listing=$(zip_members "$zip") || fail "not a ZIP"
  expected="LICENSE.txt"
  for file in quorvel.html quorvel.js quorvel.wasm; do expected+=" $file $file.br $file.gz"; done
  [ "$listing" = "$expected " ] || fail "the ZIP holds: $listing"
  unzip -q "$zip" -d "$work"
  site=$(echo "$work"/quorvel-*-web)
  download=0
  brotli_download=0
  for file in quorvel.html quorvel.js quorvel.wasm; do
    gzipped=$(gzip -9n <"$site/$file" | wc -c)
    cmp -s "$site/$file" <(gzip -dc "$site/$file.gz") || fail "$file.gz does not hold $file"
    cmp -s "$site/$file" <(brotli -dc "$site/$file.br") || fail "$file.br does not hold $file"
    echo "$file: $(stat -c %s "$site/$file") bytes, $gzipped gzipped" \
      "(its .gz $(stat -c %s "$site/$file.gz"), its .br $(stat -c %s "$site/$file.br"))"
    download=$((download + gzipped))
    brotli_download=$((brotli_download + $(stat -c %s "$site/$file.br")))
  done
  ((download <= download_budget)) ||
    fail "the page, its script and module are $download bytes gzipped, over the budget of" \
      "$download_budget"
  grep -q '<title>Quorvel</title>' "$site/quorvel.html" || fail "the page is not titled Quorvel"
}

# browsers_checked: each browser's checks of the page, and its screenshots
# exact (pictures_exact).
browsers_checked() {
  local browser check log report
  pictures_exact=0
  for browser in "${browsers[@]}"; do
    for check in lattice no-webgl file failure; do
      log=$work/$browser-$check.log
      if ! "$checks/web/browser.py" "$browser" "$site" "$work/$browser" "$check" \
        >"$log" 2>&1; then
        cat "$log"
        fail "$(tail -n 1 "$log")"
      fi
      sed "s/^/$browser $check: /" "$log"
    done
    for check in lattice no-webgl; do
      convert "$work/$browser/$check/$browser.png" "ppm:$work/$browser-$check.ppm"
      report=$(screen_exact "$work/$browser-$check.ppm") ||
        fail "$browser $check: the page's screenshot is not the lattice: $report"
      echo "$browser $check: $report"
      pictures_exact=$((pictures_exact + 1))
    done
    lap "$browser"
  done
}
# The run.
work=$(mktemp -d)
on_exit rm -rf "$work"
files_checked
start_private_xvfb
browsers_checked
echo "=> $pictures_exact pictures of the page exact, pixel for pixel, in Chromium, Firefox and" \
  "WebKitGTK, with WebGL and without it; frames, responsiveness, file://, the error line and" \
  "exit status of a failure; $download of" \
  "$download_budget bytes gzipped ($brotli_download as brotli)"
