#!/usr/bin/env bash
# Checks a Linux tarball as a user gets it: one top folder named after it,
# holding under usr/ exactly the files a desktop's menus and man look for,
# and a program that shows the exact lattice and prints its failure line,
# natively or under qemu-user for another architecture, with the system's
# SDL2 (or the architecture's sysroot, made beforehand) beside it. Its row
# gives the architecture and what runs its programs here.
#   checks/artifacts/tarball.sh TARBALL ARCH [RUNNER...]
#     (quorvel-VERSION-Linux-ARCH.tar.gz)
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
# shellcheck source=checks/lib/pictures.sh
source "$(dirname "$0")/../lib/pictures.sh"
# shellcheck source=checks/lib/unknown-driver.sh
source "$(dirname "$0")/../lib/unknown-driver.sh"
[ $# -ge 2 ] || { echo "usage: $0 TARBALL ARCH [RUNNER...]" >&2; exit 2; }
checks=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(realpath "$1") arch=$2
runner=("${@:3}")
strict_script "$(basename "$tarball")"
needs check-tarball convert:imagemagick
picture_checker
top=$(basename "$tarball" .tar.gz)
[[ $top == quorvel-*-Linux-"$arch" ]] || fail "not named quorvel-VERSION-Linux-$arch.tar.gz, as its row's are"

root=$(mktemp -d)
on_exit rm -rf "$root"
tar -xzf "$tarball" -C "$root" || fail "does not unpack"
folders=$(cd "$root" && ls -A)
[ "$folders" = "$top" ] || fail "unpacks into '$folders', not one folder $top"
files=$("$checks/lib/expected-files.sh" "$root/$top" usr) || fail "$files"
echo "$top/usr: every file where a menu and man look for it"

binary=$root/$top/usr/bin/quorvel
exact_frame "$root/frame" "$binary" "${runner[@]}"
echo "usr/bin/quorvel${runner:+ under $(basename "${runner[0]}")}: $(cat "$root/frame")"
expect_unknown_driver_failure "$binary" "${runner[@]}" || fail "the program's failure line"
echo "=> $(tar -tzf "$tarball" | grep -vc '/$') files, exact frame and the failure line on $arch"
