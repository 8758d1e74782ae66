#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 and run under Wine on a
# private X server with a window manager: a console program that enters
# through SDL2main, carries its hardening, needs only system DLLs, shows the
# exact lattice in a 602 x 402 window titled "Quorvel", ends with status 0 on
# the window manager's close request, and prints its failure line. Every
# check is of the ZIP a user downloads, on the quorvel.exe unpacked from it.
# Builds what it needs (SDL2 for mingw once, cached in build/windows-sdl2).
#   tests/platforms/windows.sh       builds the ZIP, then checks it
#   tests/platforms/windows.sh ZIP   checks that ZIP, as it is
cd "$(dirname "$0")/../.."
script_name=windows
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/x11.sh
source scripts/lib/x11.sh
deadline_s=90
needs platforms x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64-win32 wine:wine Xvfb:xvfb \
  openbox:openbox wmctrl:wmctrl xdotool:xdotool import:imagemagick unzip:unzip
# Wine's server is on PATH in Debian 12 and 13, and only in Wine's own
# directory in sid.
wineserver=$(command -v wineserver || command -v /usr/lib/x86_64-linux-gnu/wine/wineserver ||
  command -v /usr/lib/wine/wineserver64) || fail "Wine has no wineserver: install the Debian package wine"
picture_checker

if [ $# -eq 0 ]; then
  scripts/platforms/sdl2.sh windows build/windows-sdl2
  lap "SDL2 for mingw-w64"
  zip=$(scripts/pack.sh windows build/windows)
  lap "quorvel.exe and its ZIP"
  # What only the build's symbols show, since the ZIP's copy is stripped.
  symbols=$(x86_64-w64-mingw32-nm build/windows/quorvel.exe)
  grep -qw console_ansi_main <<<"$symbols" || fail "does not enter through SDL2main"
  grep -qw SDL_main <<<"$symbols" || fail "has no SDL_main for SDL2main to call"
  grep -qw __stack_chk_fail <<<"$symbols" || fail "no stack protector"
  echo "build/windows/quorvel.exe: enters through SDL2main, stack protector"
else
  zip=$(realpath "$1")
  script_name=$(basename "$zip")
fi
[[ $(basename "$zip") =~ ^quorvel-[^-]+-windows-x86_64\.zip$ ]] ||
  fail "not named quorvel-VERSION-windows-x86_64.zip: $zip"
listing=$(zip_members "$zip") || fail "not a ZIP"
[ "$listing" = "LICENSE.txt README.txt quorvel.exe " ] || fail "the ZIP holds: $listing"
unpacked=$(mktemp -d)
on_exit rm -rf "$unpacked"
unzip -q "$zip" -d "$unpacked"
exe=$(echo "$unpacked"/*/quorvel.exe)

# The executable itself.
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "not a console program"
for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
  grep -qw "$flag" <<<"$headers" || fail "not marked $flag"
done
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort)
system_dlls='^(advapi32|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|setupapi|shell32|user32|version|winmm)\.dll$'
others=$(grep -vE "$system_dlls" <<<"$dlls" || true)
[ -z "$others" ] || fail "needs DLLs that Windows does not have: $others"
echo "quorvel.exe in the ZIP: console, dynamic base, NX, high-entropy VA; $(wc -l <<<"$dlls")" \
  "system DLLs"

# A Wine prefix of its own, made once.
# Without Mono, Gecko or the menu builder: nothing the program needs, and no
# menu entries for the desktop.
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cache_lock "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/.made" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  "$wineserver" -w
  touch "$WINEPREFIX/.made"
fi
lap "Wine prefix"

# Wine's own failures (53: a DLL it cannot find) must not pass for the
# program's: every check below wants the program's exact status.
# shellcheck source=tests/support/unknown-driver.sh
source tests/support/unknown-driver.sh
expect_unknown_driver_failure "$exe" wine || fail "the failure line"
echo "failure line: '$unknown_driver_line', status 1"
# A Wine session started without a display keeps none: let it end first.
"$wineserver" -w

start_private_xvfb
start_window_manager
# Wine's own processes outlive the program: its server ends them all.
on_exit "$wineserver" -k
out=$(mktemp)
on_exit rm -f "$out"

background wine "$exe" "Grüße" "-x" "" "--fullscreen" >"$out"
pid=$background_pid
await_lattice_window "$pid" "$deadline_s"
echo "window 'Quorvel', 602 x 402: $report (arguments given: 4, non-ASCII among them)"
lap "window shown"

wmctrl -c Quorvel
await_exit "$pid" "$deadline_s"
status=$exit_status
[ "$status" = 0 ] || fail "after the close request: exit status $status"
[ ! -s "$out" ] || fail "printed: $(cat "$out")"
lap "closed"
echo "=> $(pixels_checked "$report") pixels exact in quorvel.exe's window under Wine; the close" \
  "request, the failure line"
