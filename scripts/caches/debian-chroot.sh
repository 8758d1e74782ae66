#!/usr/bin/env bash
# Makes a minimal system of another Debian release (trixie, sid...) under
# DIR with debootstrap, from the mirror the machine's own apt uses, for
# proving the project there: git and ca-certificates on top of the minimal
# base, and apt set to accept a mirror whose Release file is past its
# Valid-Until date (an unstable mirror may serve one). A second run finds it
# made and does nothing.
#   scripts/caches/debian-chroot.sh RELEASE DIR
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
strict_script "chroot ${1:-}"
with_sbin
release=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
stamp=$dir/.made-by-debootstrap
cache_lock "$dir"
[ -f "$stamp" ] && exit 0
needs platforms debootstrap:debootstrap
[ "$(id -u)" -eq 0 ] || fail "debootstrap needs root to make a Debian $release system"

mirror=$(debian_mirror)
# wget comes with debootstrap.
if ! wget -q -O /dev/null "$mirror/dists/$release/Release" 2>/dev/null; then
  fail "the mirror $mirror serves no Debian $release (no $mirror/dists/$release/Release)"
fi

unmounted_under "$dir/root"
rm -rf "$dir/root"
log=$dir/debootstrap.log
: >"$log"
logged "$log" in_other_root debootstrap --variant=minbase --include=ca-certificates,git \
  --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$release" "$dir/root" "$mirror"
echo 'Acquire::Check-Valid-Until "false";' >"$dir/root/etc/apt/apt.conf.d/90quorvel-valid-until"
touch "$stamp"
echo "Debian $release made with debootstrap from $mirror in $dir/root"
