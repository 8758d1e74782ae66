#!/usr/bin/env bash
# Checks the Windows ZIP as a user gets it, on the quorvel.exe unpacked from
# it: a console program that enters through SDL2main, carries its
# hardening, needs only system DLLs, and, under Wine on a private X server
# with a window manager, shows the exact lattice in a window of the
# lattice's size titled "Quorvel", ends with status 0 on the window
# manager's close request, and prints its failure line. It reads the ZIP
# alone, with the picture checker made beforehand (checks/lib/pictures.sh).
#   checks/artifacts/windows-zip.sh ZIP   (quorvel-VERSION-windows-ARCH.zip)
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/x11.sh
source "$quorvel_root/scripts/lib/x11.sh"
# shellcheck source=checks/lib/pictures.sh
source "$quorvel_root/checks/lib/pictures.sh"
# shellcheck source=checks/lib/unknown-driver.sh
source "$quorvel_root/checks/lib/unknown-driver.sh"
zip=$(realpath "${1:?usage: $0 ZIP}")
script_name=$(basename "$zip")
deadline_s=90
# Arguments that the program must ignore, a non-ASCII one among them.
arguments=("Grüße" "-x" "" "--fullscreen")
needs check-windows-zip wine:wine Xvfb:xvfb openbox:openbox wmctrl:wmctrl xdotool:xdotool \
  import:imagemagick unzip:unzip objdump:binutils
# Wine's server is on PATH in Debian 12 and 13, and only in Wine's own
# directory in sid.
wineserver=$(command -v wineserver || command -v /usr/lib/x86_64-linux-gnu/wine/wineserver ||
  command -v /usr/lib/wine/wineserver64) || fail "Wine has no wineserver: install the Debian package wine"
picture_checker

[[ $(basename "$zip") =~ ^quorvel-[^-]+-windows-([a-z0-9_]+)\.zip$ ]] ||
  fail "not named quorvel-VERSION-windows-ARCH.zip: $zip"
arch=${BASH_REMATCH[1]}
# The PE format of each processor a name may give, as objdump calls it.
case "$arch" in
  x86_64) format=pei-x86-64 ;;
  *) fail "no Windows ZIP for the processor $arch is known here" ;;
esac
listing=$(zip_members "$zip") || fail "not a ZIP"
[ "$listing" = "LICENSE.txt README.txt quorvel.exe " ] || fail "the ZIP holds: $listing"
unpacked=$(mktemp -d)
on_exit rm -rf "$unpacked"
unzip -q "$zip" -d "$unpacked"
exe=$(echo "$unpacked"/*/quorvel.exe)

# The executable itself; binutils' objdump reads PE as well as ELF.
objdump -f "$exe" | grep -q "file format $format\$" || fail "quorvel.exe is not $format, as $arch is"
headers=$(objdump -p "$exe")
grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "not a console program"
for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
  grep -qw "$flag" <<<"$headers" || fail "not marked $flag"
done
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort)
system_dlls='^(advapi32|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|setupapi|shell32|user32|version|winmm)\.dll$'
others=$(grep -vE "$system_dlls" <<<"$dlls" || true)
[ -z "$others" ] || fail "needs DLLs that Windows does not have: $others"
echo "quorvel.exe in the ZIP: $format, console, dynamic base, NX, high-entropy VA;" \
  "$(wc -l <<<"$dlls") system DLLs"

# A Wine prefix of its own, made once.
# Without Mono, Gecko or the menu builder: nothing the program needs, and no
# menu entries for the desktop.
export WINEPREFIX="$quorvel_caches/wine-prefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$quorvel_caches"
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

background wine "$exe" "${arguments[@]}" >"$out"
pid=$background_pid
await_lattice_window "$pid" "$deadline_s"
echo "window 'Quorvel', ${lattice_size/ / x }: $report (arguments given: ${#arguments[@]}," \
  "non-ASCII among them)"
lap "window shown"

wmctrl -c Quorvel
await_exit "$pid" "$deadline_s"
status=$exit_status
# A status past 128 is a signal's, which the program never sends itself:
# Wine's loader was killed, and the program's own status is lost with it.
if [ "$status" != none ] && [ "$status" -gt 128 ]; then
  fail "after the close request: wine was killed by SIG$(kill -l "$status")" \
    "(exit status $status), not the program's own end; its window had shown the exact lattice"
fi
[ "$status" = 0 ] || fail "after the close request: exit status $status"
[ ! -s "$out" ] || fail "printed: $(cat "$out")"
lap "closed"
echo "=> $pictures_exact picture of quorvel.exe's window under Wine exact, pixel for pixel;" \
  "the close request, the failure line"
