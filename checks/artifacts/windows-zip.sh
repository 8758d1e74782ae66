#!/usr/bin/env bash
# Checks the Windows ZIP as a user gets it, on the quorvel.exe unpacked from
# it: a console program that enters through SDL2main, carries its
# hardening, needs only system DLLs, and, under Wine on a private X server
# with a window manager, shows the exact lattice in a window of the
# lattice's size titled "Quorvel", ends with status 0 on the window
# manager's close request, and prints its failure line. It reads the ZIP
# alone, with the picture checker on PATH (checks/lib/pictures.sh); its row
# gives the processor. Wine's prefix is the one WINEPREFIX names, made there
# once and kept, or else a scratch one.
#   checks/artifacts/windows-zip.sh ZIP PROCESSOR
#     (quorvel-VERSION-windows-PROCESSOR.zip)
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
# shellcheck source=checks/lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=checks/lib/pictures.sh
source "$(dirname "$0")/../lib/pictures.sh"
# shellcheck source=checks/lib/unknown-driver.sh
source "$(dirname "$0")/../lib/unknown-driver.sh"
[ $# -eq 2 ] || { echo "usage: $0 ZIP PROCESSOR" >&2; exit 2; }
zip=$(realpath "$1") arch=$2
strict_script "$(basename "$zip")"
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

# exe_checked: the ZIP's name and files, and quorvel.exe unpacked from it
# (unpacked, exe): its format, subsystem, hardening and DLLs.
exe_checked() {
  local format listing headers flag dlls system_dlls others
  [[ $(basename "$zip") == quorvel-*-windows-"$arch".zip ]] ||
    fail "not named quorvel-VERSION-windows-$arch.zip, as its row's are: $zip"
  # The PE format of each processor a row may give, as objdump calls it.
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
}

wine_server_folder_removed() {
  local server folder
  [ -d "$WINEPREFIX" ] || return 0
  "$wineserver" -k 2>/dev/null || true
  server=server-$(stat -c %D "$WINEPREFIX")-$(printf '%x' "$(stat -c %i "$WINEPREFIX")")
  for folder in /tmp/wine-*/"$server"; do
    if [ -d "$folder" ] && [ -O "$folder" ]; then
      rm -rf "$folder"
      rmdir "$(dirname "$folder")" 2>/dev/null || true
    fi
  done
}

# wine_prefix_made: Wine's prefix, made once (prefix_made: how, where it
# took a second try).
wine_prefix_made() {
  local booted try why
  # wineboot's own words, with Wine's errors, in a log beside the prefix: a
  # failure shows its last lines. Making the prefix starts Wine's server and
  # services, which a loaded machine can keep past Wine's own waits: a failed
  # try is said, and tried once more.
  booted=$WINEPREFIX.wineboot.log
  prefix_made=''
  if [ ! -f "$WINEPREFIX/.made" ]; then
    for try in 1 2; do
      find "$WINEPREFIX" -mindepth 1 -delete 2>/dev/null || true
      why=
      WINEDEBUG=fixme-all wineboot -i >"$booted" 2>&1 && "$wineserver" -w || why="status $?"
      [ -n "$why" ] || [ -f "$WINEPREFIX/system.reg" ] || why="no system.reg in the prefix"
      [ -n "$why" ] || break
      echo "Wine prefix, try $try of 2: wineboot -i failed ($why); the last lines of $booted:"
      tail -n 10 "$booted"
      [ "$try" -lt 2 ] ||
        fail "Wine could not make its prefix $WINEPREFIX: wineboot -i failed twice, the second time ($why):" \
          "$(tail -n 3 "$booted" | paste -sd '|')"
      "$wineserver" -k 2>/dev/null || true
      prefix_made="; the Wine prefix made on the second try, wineboot -i having failed ($why)"
    done
    touch "$WINEPREFIX/.made"
  fi
}

# window_checked: the program's window under Wine, the exact lattice in it,
# and its end, status 0 and silent, on the window manager's close request.
window_checked() {
  local pid window report size status
  background wine "$exe" "${arguments[@]}" >"$out"
  pid=$!
  await_lattice_window "$unpacked/window" "$pid" "$deadline_s"
  window=$(sed -n 1p "$unpacked/window") report=$(sed -n '2,$p' "$unpacked/window")
  size=$(lattice_size)
  echo "window 'Quorvel' $window, ${size/ / x }: $report (arguments given: ${#arguments[@]}," \
    "non-ASCII among them)"
  lap "window shown"

  wmctrl -c Quorvel
  status=0
  await_exit "$pid" "$deadline_s" || status=$?
  [ "$status" != 124 ] || fail "still running $deadline_s s after the close request"
  # A status past 128 is a signal's, which the program never sends itself:
  # Wine's loader was killed, and the program's own status is lost with it.
  if [ "$status" -gt 128 ]; then
    fail "after the close request: wine was killed by SIG$(kill -l "$status")" \
      "(exit status $status), not the program's own end; its window had shown the exact lattice"
  fi
  [ "$status" = 0 ] || fail "after the close request: exit status $status"
  [ ! -s "$out" ] || fail "printed: $(cat "$out")"
}

# The run.
exe_checked

if [ -z "${WINEPREFIX:-}" ]; then
  scratch=$(mktemp -d)
  on_exit rm -rf "$scratch"
  WINEPREFIX=$scratch/prefix
fi
out=$(mktemp)
on_exit rm -f "$out"
# Without Mono, Gecko or the menu builder: nothing the program needs, and no
# menu entries for the desktop.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$(dirname "$WINEPREFIX")"
# Debian's Wine keeps its server's folder, server-DEVICE-INODE of the
# prefix, in a wine-XXXXXX folder of its own in /tmp, and leaves it there;
# given a TMPDIR, Debian 13's Wine aborts ("free(): invalid pointer"). So
# Wine runs without one, and the folder of this prefix's server is removed
# at the end, once the server is gone: another prefix's is another's.
unset TMPDIR
on_exit wine_server_folder_removed
# Two checks that share a prefix make it one at a time.
exec {lock}>"$WINEPREFIX.lock"
flock "$lock"
wine_prefix_made
lap "Wine prefix"

# Wine's own failures (53: a DLL it cannot find) must not pass for the
# program's: every check below wants the program's exact status.
expect_unknown_driver_failure "$exe" wine ||
  fail "quorvel.exe under Wine, given a video driver that does not exist, did not print its" \
    "failure line and end with status 1"
echo "failure line: '$unknown_driver_line', status 1"
# A Wine session started without a display keeps none: let it end first.
"$wineserver" -w

start_private_xvfb
start_window_manager
# Wine's own processes outlive the program: its server ends them all.
on_exit "$wineserver" -k

window_checked
lap "closed"
echo "=> 1 picture of quorvel.exe's window under Wine exact, pixel for pixel;" \
  "the close request, the failure line$prefix_made"
