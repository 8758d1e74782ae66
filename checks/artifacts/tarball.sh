#!/usr/bin/env bash
# Checks a Linux tarball as a user gets it: one top folder named after it,
# holding under usr/ exactly the files a desktop's menus and man look for,
# and a program that shows the exact lattice and prints its failure line,
# natively or under qemu-user for another architecture, with the system's
# SDL2 (or the architecture's sysroot, made beforehand) beside it.
#   checks/artifacts/tarball.sh TARBALL   (quorvel-VERSION-Linux-ARCH.tar.gz)
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=checks/lib/pictures.sh
source "$quorvel_root/checks/lib/pictures.sh"
# shellcheck source=checks/lib/unknown-driver.sh
source "$quorvel_root/checks/lib/unknown-driver.sh"
tarball=$(realpath "${1:?usage: $0 TARBALL}")
script_name=$(basename "$tarball")
need convert imagemagick check-tarball
picture_checker
top=$(basename "$tarball" .tar.gz)
[[ $top =~ ^quorvel-[^-]+-Linux-([a-z0-9]+)$ ]] || fail "not named quorvel-VERSION-Linux-ARCH.tar.gz"
arch=${BASH_REMATCH[1]}
runner_for "$arch"

root=$(mktemp -d)
on_exit rm -rf "$root"
tar -xzf "$tarball" -C "$root" || fail "does not unpack"
folders=$(cd "$root" && ls -A)
[ "$folders" = "$top" ] || fail "unpacks into '$folders', not one folder $top"
files=$("$quorvel_root/checks/lib/expected-files.sh" "$root/$top" usr) || fail "$files"
echo "$top/usr: every file where a menu and man look for it"

binary=$root/$top/usr/bin/quorvel
exact_frame "$binary" "${runner[@]}"
echo "usr/bin/quorvel${runner:+ under $(basename "${runner[0]}")}: $report"
expect_unknown_driver_failure "$binary" "${runner[@]}" || fail "the program's failure line"
echo "=> $(tar -tzf "$tarball" | grep -vc '/$') files, exact frame and the failure line on $arch"
