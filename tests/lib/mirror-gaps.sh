#!/usr/bin/env bash
# A mirror that lacks files its own index lists (one that carries only some
# architectures) is told apart from every other failure to download: for a
# local repository, served over HTTP, whose index lists a package whose file
# is gone, apt_downloads_missing names that package (a '+' in its name as
# apt's URL spells it too), and names nothing where a package is not in the
# index at all, alone or beside a missing file, or where nothing failed.
# The sysroots' builder takes the first as a row not run here and the others
# as failures.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/private-apt.sh
source "$quorvel_root/scripts/lib/private-apt.sh"
strict_script mirror-gaps
needs test python3:python3 apt-get:apt dpkg-deb:dpkg
work=$(mktemp -d)
on_exit rm -rf "$work"
mkdir -p "$work/repo/pool"

# One package that is there, and two whose files the mirror lacks.
mkdir -p "$work/present/DEBIAN"
printf 'Package: quorvel-present\nVersion: 1.0\nArchitecture: all\nMaintainer: Quorvel <quorvel@localhost>\nDescription: a package the mirror carries\n' \
  >"$work/present/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/present" "$work/repo/pool/quorvel-present_1.0_all.deb" >/dev/null
{
  deb=$work/repo/pool/quorvel-present_1.0_all.deb
  printf 'Package: quorvel-present\nVersion: 1.0\nArchitecture: all\nFilename: pool/%s\nSize: %s\nSHA256: %s\nDescription: there\n\n' \
    "$(basename "$deb")" "$(stat -c %s "$deb")" "$(sha256sum "$deb" | cut -d ' ' -f 1)"
  for name in quorvel-absent libquorvel++1; do
    printf 'Package: %s\nVersion: 1.0\nArchitecture: all\nFilename: pool/%s_1.0_all.deb\nSize: 100\nSHA256: %s\nDescription: gone\n\n' \
      "$name" "$name" "$(printf '0%.0s' {1..64})"
  done
} >"$work/repo/Packages"

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/repo" >"$work/server.log" 2>&1 &
server=$!
on_exit kill "$server"
wait_until 60 grep -q ' port [0-9]' "$work/server.log" || fail "the local mirror never started: $(cat "$work/server.log")"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
private_apt_configured "$work/apt" "$(dpkg --print-architecture)"
echo "deb [trusted=yes] http://127.0.0.1:$port/ ./" >"$work/apt/parts/local.list"
apt-get update -qq >"$work/update.log" 2>&1 || fail "apt-get update of the local mirror: $(cat "$work/update.log")"

# PACKAGES|WHAT apt_downloads_missing names, one line, space-separated.
cases=(
  "quorvel-present|"
  "quorvel-absent|quorvel-absent"
  "quorvel-present quorvel-absent libquorvel++1|libquorvel++1 quorvel-absent"
  "quorvel-nosuch|"
  "quorvel-absent quorvel-nosuch|"
)
problems=()
for case in "${cases[@]}"; do
  IFS='|' read -r packages wanted <<<"$case"
  mkdir -p "$work/debs" && rm -f "$work/debs/"*
  # shellcheck disable=SC2086 # a list of package names
  (cd "$work/debs" && apt-get download -qq $packages) >"$work/download.log" 2>&1 </dev/null || true
  named=$(apt_downloads_missing "$work/download.log" | paste -sd ' ')
  [ "$named" = "$wanted" ] ||
    problems+=("apt-get download $packages: named '$named', not '$wanted'; apt said: $(paste -sd ' ' "$work/download.log")")
done
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} of ${#cases[@]} downloads told apart wrongly"
fi
echo "=> ${#cases[@]} downloads from a local mirror told apart: files its index lists but it lacks, named;" \
  "a package it does not list, or none failing, named nothing"
