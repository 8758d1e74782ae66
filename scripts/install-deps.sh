#!/usr/bin/env bash
# Installs the Debian packages that building and running (run), building and
# testing (test), the other platforms' builds and checks (platforms) or one
# artifact's checker (check-KIND) need, and only those that are missing.
#   scripts/install-deps.sh GROUP...
#   scripts/install-deps.sh --list GROUP...   the groups' packages, one a line
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/lib/common.sh"
strict_script

# Each package has a user: the build, a test or a script named beside it.
# Each group is its words in packages_of.
declare -A packages_of
packages_of[run]="cmake g++ make libsdl2-dev"
# What each checker of an artifact (checks/artifacts) needs to read it and run
# what it holds, a group for each, beside run's packages, which build the
# picture checker; scripts/release.sh --verify installs these alone.
# the .deb: lintian, desktop-file-validate, appstreamcli, man, readelf; the
# frame converted for the picture checker
packages_of[check-deb]="lintian desktop-file-utils appstream man-db binutils imagemagick xvfb x11-utils"
packages_of[check-tarball]="imagemagick"
# the source archive: tar and gzip, which every Debian system has; the
# source package: dpkg-source, which unpacks it and checks its checksums
# and its upstream signature (with gpgv)
packages_of[check-source-archive]=""
packages_of[check-debian-source]="dpkg-dev gpgv gnupg"
# the release's signatures: gpgv checks them, gpg reads the public key file
# and signs
packages_of[check-signatures]="gnupg gpgv"
# the Windows ZIP under Wine, with a window manager, on Xvfb with Mesa;
# objdump for its headers
packages_of[check-windows-zip]="wine wine64 xvfb libgl1-mesa-dri openbox wmctrl xdotool imagemagick
  unzip binutils"
# the web ZIP in Chromium, Firefox ESR and WebKitGTK (driven from Debian's
# python3 through PyGObject)
packages_of[check-web-zip]="chromium firefox-esr python3 python3-gi python3-gi-cairo
  gir1.2-webkit2-4.1 xvfb libgl1-mesa-dri imagemagick unzip brotli"
# another architecture's program under qemu-user, on the sysroot that
# scripts/caches/debian-sysroot.sh makes with dpkg-architecture's help.
# A|B: whichever of the two is installed will do; otherwise the first that
# the release has as a real package (sid's qemu-user-static is only a name
# that qemu-user provides).
packages_of[check-qemu]="qemu-user-static|qemu-user dpkg-dev"
# jq, which reads the platforms' table (CMakePresets.json), and
# dpkg-architecture, which names another architecture's cross compiler:
# installed first, alone, by what reads the table before anything else.
packages_of[tools]="jq dpkg-dev"
# The build and every test of this machine's own:
#   GoogleTest and Google Benchmark;
#   end to end, and docs/screenshot.sh and bench/long-run.sh: Xvfb with
#   Mesa, Xlib with XTest, xdotool, ImageMagick;
#   memcheck and the clang tools;
#   the closed-descriptors test: strace, where each write of the program goes;
#   scripts/test.sh: shellcheck for every shell script, jq for clang-tidy's
#   file list and the platforms' table, git for the tracked files that
#   scripts/test.sh, release.sh and release-facts.sh list;
#   release: readelf and nm; dpkg-shlibdeps and file for CPack's
#   dependencies; fakeroot, so that the archives' files are root's whoever
#   builds them;
#   the release made twice by reprotest, with its variations (faketime,
#   disorderfs, every locale, sudo for another user) and diffoscope's text
#   when they differ, with bsdtar for the archives.
packages_of[test]="${packages_of[run]} ${packages_of[check-deb]} ${packages_of[check-tarball]}
  ${packages_of[check-debian-source]} ${packages_of[check-signatures]}
  googletest libgtest-dev libbenchmark-dev
  xvfb libgl1-mesa-dri libx11-dev libxtst-dev xdotool imagemagick
  valgrind clang-format clang-tidy
  strace
  shellcheck jq git
  binutils dpkg-dev file fakeroot
  reprotest faketime disorderfs locales-all sudo diffoscope-minimal libarchive-tools"
# The other platforms' builds and checks (tests/platforms), which
# scripts/test.sh --quick leaves out, a group for each, and `platforms` for
# all of them. Each row of the platforms' table adds its own packages (its
# compiler) to its group.
# Windows: SDL2's pinned source fetched and unpacked, its ZIP packed (and
# checked under Wine, where its row's test runs: the checkers' packages of
# every row that runs here come too)
packages_of[windows]="dpkg-dev curl ca-certificates zip"
# the browser: SDL2's pinned source fetched and unpacked, the Closure
# compiler fetched (checked with openssl) and run with Java, the page's
# precompressed copies made, its ZIP packed, and checked in the browsers
packages_of[web]="dpkg-dev zip nodejs curl ca-certificates openssl default-jre-headless brotli"
# the other Debian architectures, run under qemu
packages_of[cross]="imagemagick ${packages_of[check-qemu]}"
# Wayland under a headless sway:
packages_of[wayland]="sway grim jq"
# the other Debian releases, in systems of their own made with debootstrap,
# and the package's install, purge and upgrade under piuparts; the source
# package built in a build system of its own, and its build log read by
# blhc:
packages_of[suites]="debootstrap piuparts blhc"
platforms_groups="windows web cross wayland suites"
packages_of[platforms]=""
# The groups that take their rows' packages too.
row_groups=" windows web cross "

# The groups, in the order the usage line gives them.
groups=(run tools test platforms windows web cross wayland suites
  check-deb check-tarball check-windows-zip check-web-zip check-qemu
  check-source-archive check-debian-source check-signatures)

# packages_wanted GROUP...: every package the groups need, one a line,
# each once: the groups' own, and for a group that takes its rows' packages,
# each row's own and its checkers' where its test runs here.
packages_wanted() {
  local group name checker wanted=() group_packages
  for group in "$@"; do
    read -r -a group_packages <<<"${packages_of[$group]//$'\n'/ }"
    wanted+=("${group_packages[@]}")
    [[ $row_groups == *" $group "* ]] || continue
    for name in $(platform_names group="$group"); do
      read -r -a group_packages <<<"$(platform_field "$name" packages)"
      wanted+=("${group_packages[@]}")
      [ "$(platform_field "$name" runs_here)" = true ] || continue
      while IFS=$'\t' read -r _ checker _; do
        read -r -a group_packages <<<"${packages_of[check-$checker]//$'\n'/ }"
        wanted+=("${group_packages[@]}")
      done < <(row_artifacts "$name")
    done
  done
  printf '%s\n' "${wanted[@]}" | sort -u
}

# packages_missing ENTRY...: the entries none of whose choices (A|B) is
# installed, one a line.
packages_missing() {
  local entry package found choices
  for entry in "$@"; do
    found=false
    IFS='|' read -r -a choices <<<"$entry"
    for package in "${choices[@]}"; do package_installed "$package" && found=true; done
    [ "$found" = true ] || echo "$entry"
  done
}

# How long another apt (unattended upgrades, another checkout's test
# command) may hold apt's and dpkg's locks before this gives up.
lock_limit_s=900
# apt_get ARGUMENT...: apt-get, as root (through sudo for a user), which
# waits while another apt holds its lock and says so, up to the limit; any
# other failure ends the script at once.
apt_get() {
  local out status waited=0
  out=$(mktemp)
  while :; do
    status=0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$out" 2>&1 || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$out"; then
      cat "$out"
      rm -f "$out"
      return "$status"
    fi
    if [ "$waited" -ge "$lock_limit_s" ]; then
      cat "$out" >&2
      rm -f "$out"
      echo "Another apt held its lock for more than $lock_limit_s s: try again once it is done" >&2
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "Waiting for another apt, which holds the lock: $(grep -m 1 'lock' "$out")" >&2
    sleep 5
    waited=$((waited + 5))
  done
}

# packages_installed ENTRY...: the entries installed, of each A|B the first
# that this release has as a real package; each stage says when it is done,
# for the minute or two a fresh machine takes.
packages_installed() {
  local missing=("$@") i package choices
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  apt_get update -qq
  echo "package lists: $SECONDS s"
  for i in "${!missing[@]}"; do
    IFS='|' read -r -a choices <<<"${missing[i]}"
    [ ${#choices[@]} -gt 1 ] || continue
    for package in "${choices[@]}"; do
      if apt-cache show --no-all-versions "$package" 2>/dev/null | grep -q '^Package: '; then
        missing[i]=$package
        break
      fi
    done
    [ "${missing[i]}" = "${missing[i]%%|*}" ] || { echo "None of ${missing[i]} is known to apt" >&2; exit 1; }
  done
  SECONDS=0
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
  echo "${#missing[@]} packages installed: $SECONDS s"
}

# The run: the groups asked for (platforms for all of its own), their
# packages, and those missing installed.
list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
[ $# -gt 0 ] || set -- usage
for group in "$@"; do
  if [[ " ${groups[*]} " != *" $group "* ]]; then
    echo "usage: $0 GROUP..., each of ${groups[*]}" >&2
    exit 2
  fi
  # shellcheck disable=SC2086 # the groups' words
  [ "$group" != platforms ] || set -- "$@" $platforms_groups
done
# The table, for the groups that take their rows' packages (which installs
# what reads it, first).
for asked in "$@"; do
  if [[ $row_groups == *" $asked "* ]]; then
    # shellcheck source=scripts/lib/platforms.sh
    source "$quorvel_root/scripts/lib/platforms.sh"
    break
  fi
done
mapfile -t wanted < <(packages_wanted "$@")
if [ "$list" = true ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi
if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "Not a Debian-based system: install the equivalents of these yourself:" >&2
  echo "  ${wanted[*]}" >&2
  exit 0
fi
mapfile -t missing < <(packages_missing "${wanted[@]}")
if [ ${#missing[@]} -eq 0 ]; then
  echo "=> ${#wanted[@]} packages present"
  exit 0
fi
echo "Installing: ${missing[*]}"
packages_installed "${missing[@]}"
echo "=> ${#wanted[@]} packages present, ${#missing[@]} of them installed now"
