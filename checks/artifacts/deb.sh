#!/usr/bin/env bash
# Checks a Debian package as a user gets it, from its own bytes: lintian
# finds nothing; its control file names the architecture and depends on the
# libraries the binary links and on the OpenGL that SDL2 loads; the binary in
# it carries the usual hardening; the menu entry, the software-centre
# metadata and the manual page validate, and the files lie where they are
# looked for; and the program it holds shows the exact lattice and prints its
# failure line, natively or under qemu-user for another architecture. It
# reads the package alone, with the picture checker on PATH
# (checks/lib/pictures.sh); its row gives the architecture, the landing
# instructions of its processor's control-flow protection, and for another
# architecture what runs its programs here (qemu with the architecture's
# sysroot).
#   checks/artifacts/deb.sh DEB ARCH LANDINGS [RUNNER...]
#     LANDINGS: NAME=BYTES,... (bytes in hex, a space apart), or none
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
# shellcheck source=checks/lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=checks/lib/pictures.sh
source "$(dirname "$0")/../lib/pictures.sh"
# shellcheck source=checks/lib/unknown-driver.sh
source "$(dirname "$0")/../lib/unknown-driver.sh"
[ $# -ge 3 ] || { echo "usage: $0 DEB ARCH LANDINGS [RUNNER...]" >&2; exit 2; }
checks=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1") wanted_arch=$2 landings_of_row=$3
runner=("${@:4}")
strict_script "$(basename "$deb")"
needs check-deb lintian:lintian desktop-file-validate:desktop-file-utils appstreamcli:appstream \
  man:man-db readelf:binutils convert:imagemagick Xvfb:xvfb xwininfo:x11-utils
picture_checker
dpkg-deb --info "$deb" >/dev/null 2>&1 || fail "not a Debian package"
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = "$wanted_arch" ] || fail "the package is for '$arch', not for its row's $wanted_arch"

# control_checked: what the control file depends on and recommends.
control_checked() {
  local depends library recommends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libsdl2-2.0-0 libstdc++6; do
    grep -q "\b$library (>= " <<<"$depends" || fail "does not depend on $library: '$depends'"
  done
  # What SDL2 loads for the accelerated renderer, which no binary links.
  for library in libgl1 libegl1; do
    grep -qE "(^|, )$library(,|$| )" <<<"$depends" ||
      fail "does not depend on $library, which the renderer loads: '$depends'"
  done
  recommends=$(dpkg-deb -f "$deb" Recommends)
  grep -q 'libdecor-0-plugin-1-cairo' <<<"$recommends" ||
    fail "does not recommend the decorations plugin: '$recommends'"
  echo "Architecture: $arch; Depends: $depends; Recommends: $recommends"
}

# lintian_checked: lintian finds no error and no warning.
lintian_checked() {
  local lintian_out
  # lintian's own exit status ignores warnings: any E: or W: line fails.
  lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  if grep -qE '^[EW]: ' <<<"$lintian_out"; then
    echo "$lintian_out"
    fail "lintian rejects the package"
  fi
  echo "lintian: no error and no warning"
}

# hardening_checked: the binary's usual hardening.
hardening_checked() {
  local imports
  readelf -h "$binary" | grep -q 'Type:.*DYN' || fail "not a position-independent executable"
  readelf -l "$binary" | grep -q GNU_RELRO || fail "no RELRO segment"
  readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' || fail "not linked with -z now"
  # readelf reads any architecture's ELF: no binutils of the target's needed.
  imports=$(readelf --dyn-syms -W "$binary")
  grep -qw '__stack_chk_fail' <<<"$imports" || fail "no stack protector"
  # The fortified printf under each name glibc gives it: __printf_chk, where
  # long double is IEEE 128-bit on a processor that also has IBM's double-double
  # (ppc64el) __printf_chkieee128, and where it is as wide as a double
  # __nldbl___printf_chk. A name that only contains one of them is another
  # function; readelf ends the name at its version's @.
  grep -qE '[[:space:]](__nldbl_)?__printf_chk(ieee128)?(@|$)' <<<"$imports" || fail "printf is not fortified"
  echo "hardening: PIE, full RELRO, stack protector, fortified printf"
}
# landings_checked: the control-flow protection's landings in its code.
landings_checked() {
  local landings_least=10 landings=() landing_names='' named landing code found
  # Control-flow protection, where the processor has it: the program's own
  # functions begin with the landing instructions that -fcf-protection
  # (endbr64, endbr32) and -mbranch-protection=standard (paciasp, bti c)
  # put there, counted in its code as the bytes they are. The C library's
  # start files of Debian 12 and 13 carry no such marks, so the linker
  # leaves them out of the ELF notes: the code is what shows them. Without
  # the flags the start files' own two or three are all there are.
  landings_least=10
  landings=()
  landing_names=
  if [ "$landings_of_row" != none ]; then
    IFS=, read -r -a named <<<"$landings_of_row"
    for landing in "${named[@]}"; do
      [[ $landing == ?*=?* ]] || fail "the row's landing '$landing' is no NAME=BYTES"
      landings+=("${landing#*=}")
      landing_names+=${landing_names:+ and }${landing%%=*}
    done
  fi
  if [ ${#landings[@]} -gt 0 ]; then
    # The code, one byte a word, so that a landing is matched on byte bounds.
    code=$(readelf -x .text "$binary" | sed -n 's/^  0x[0-9a-f]* \(.\{35\}\).*/\1/p' | tr -d ' \n' |
      sed 's/../& /g')
    found=0
    for landing in "${landings[@]}"; do
      # grep finds none in a program built without them: a count of 0.
      found=$((found + $({ grep -o " $landing " <<<" $code" || true; } | wc -l)))
    done
    [ "$found" -ge "$landings_least" ] ||
      fail "$found $landing_names in its code: not built with the control-flow protection of $arch"
    echo "control-flow protection: $found $landing_names in its code"
  fi
}

# files_checked: every file where it is looked for; the menu entry, the
# metadata and the manual page validate.
files_checked() {
  local files desktop metainfo manual
  files=$("$checks/lib/expected-files.sh" "$root" usr) || fail "$files"
  desktop=$(desktop-file-validate "$root"/usr/share/applications/*.desktop 2>&1) || true
  [ -z "$desktop" ] || { echo "$desktop"; fail "desktop-file-validate rejects the menu entry"; }
  metainfo=$(appstreamcli validate --no-net --no-color "$root"/usr/share/metainfo/*.xml 2>&1) ||
    { echo "$metainfo"; fail "appstreamcli rejects the metadata"; }
  grep -qE '^[EW]: ' <<<"$metainfo" && { echo "$metainfo"; fail "appstreamcli warns"; }
  manual=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/quorvel.1.gz" 2>&1 >/dev/null)
  [ -z "$manual" ] || { echo "$manual"; fail "man warns about the manual page"; }
  echo "menu entry, metadata and manual page validate; every file where it is looked for"
}

# window_class PID: prints the WM_CLASS of the window titled Quorvel once
# there is one, and nothing if the program PID has ended first; returns 1
# while there is none and it runs.
window_class() {
  local classes
  classes=$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "Quorvel": (\(.*\))  .*/\1/p')
  [ -n "$classes" ] || ! kill -0 "$1" 2>/dev/null || return 1
  [ -z "$classes" ] || echo "$classes"
}
# window_class_checked: the running window's class is its menu entry's.
window_class_checked() {
  local entry entry_class said window_pid classes status
  # The running window is tied to its menu entry by its class, which the
  # program names after the entry, as xdg-shell asks of Wayland's app_id, and
  # which the entry's StartupWMClass names for GNOME: on X11 the class of its
  # WM_CLASS, read off a private X server (SDL2's software renderer, so that
  # no OpenGL is needed under qemu).
  entry=$(basename "$root"/usr/share/applications/*.desktop .desktop)
  entry_class=$(sed -n 's/^StartupWMClass=//p' "$root"/usr/share/applications/*.desktop)
  [ "$entry_class" = "$entry" ] || fail "the menu entry's StartupWMClass is '$entry_class', not its name $entry"
  start_private_xvfb
  said=$root/window.out
  SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 \
    background env -u SDL_VIDEO_X11_WMCLASS -u SDL_APP_ID "${runner[@]}" "$binary" >"$said" 2>&1
  window_pid=$!
  classes=$(wait_until 120 window_class "$window_pid") ||
    fail "no window titled Quorvel on the X server in 120 s"
  if [ -z "$classes" ]; then
    status=0
    await_exit "$window_pid" 10 || status=$?
    fail "the program ended, with status $status, before it showed its window: $(cat "$said")"
  fi
  # WM_CLASS as xwininfo shows it: "instance" "class".
  [ "${classes#\"*\" }" = "\"$entry\"" ] ||
    fail "the window's WM_CLASS is $classes; its class is not the menu entry's name $entry"
  kill -TERM "$window_pid"
  status=0
  await_exit "$window_pid" 120 || status=$?
  [ "$status" -eq 0 ] || fail "after SIGTERM, its window shown: exit status $status"
  echo "window: WM_CLASS $classes, its class the menu entry's name and StartupWMClass"
}

# The run: the package's control file and lintian; then its files, and the
# program they hold, run.
control_checked
lintian_checked
root=$(mktemp -d)
on_exit rm -rf "$root"
dpkg-deb -x "$deb" "$root"
binary=$root/usr/bin/quorvel
[ -f "$binary" ] || fail "holds no usr/bin/quorvel"
hardening_checked
landings_checked
files_checked
exact_frame "$root/frame" "$binary" "${runner[@]}"
echo "usr/bin/quorvel${runner:+ under $(basename "${runner[0]}")}: $(cat "$root/frame")"
expect_unknown_driver_failure "$binary" "${runner[@]}" || fail "the packaged program's failure line"
echo "failure line: '$unknown_driver_line', status 1"
window_class_checked
echo "=> $(dpkg-deb -c "$deb" | grep -vc '/$') files, lintian clean, hardened, Depends as the" \
  "program needs, its window's class its menu entry's, exact frame on $arch"
