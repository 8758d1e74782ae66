#!/usr/bin/env bash
# The project on another Debian release (bookworm, trixie, sid): in a
# minimal system of that release made with debootstrap (scripts/caches/
# debian-chroot.sh, kept in /var/cache/quorvel/debian-RELEASE, outside the
# checkout and shared by every checkout of the machine, one run at a time),
# a fresh clone of this tree passes `scripts/test.sh --quick`
# as root, with that release's own compilers, clang tools, SDL and lintian,
# all installed by the clone's own scripts. The clone lies in
# /usr/local/src, which every user may read, since the reproducibility
# check builds the second release as another user; it keeps its build/ from
# the last run, as a developer's checkout would. What the run mounts is
# mounted in a mount namespace of its own, so it is gone when the run ends,
# however it ends, and nothing under the system is ever deleted through a
# mount.
#   tests/platforms/debian-release.sh RELEASE [--without-user-group]
# --without-user-group has that check build both releases as root, as it
# does on a machine whose /dev/fuse is root's alone, so that a machine
# where another user may mount proves both kinds.
cd "$(dirname "$0")/../.."
release=${1:?usage: $0 RELEASE [--without-user-group]}
user_group=on
case "${2:-}" in
  "") ;;
  --without-user-group) user_group=off ;;
  *) echo "usage: $0 RELEASE [--without-user-group]" >&2; exit 2 ;;
esac
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
strict_script "$release"
with_sbin
needs platforms debootstrap:debootstrap unshare:util-linux chroot:coreutils
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "a Debian $release system needs root (or sudo) to make and to enter"
  exec sudo "$0" "$@"
fi
dir=$(debian_systems)/debian-$release
root=$dir/root
scripts/caches/debian-chroot.sh "$release" "$dir"
# Another checkout's run would replace the clone under this one.
cache_lock "$dir/run"
lap "Debian $release made with debootstrap"

# The clone: this tree as it is, uncommitted changes included, with the
# build/ of the last run moved in.
sources=$root/usr/local/src
unmounted_under "$root"
clone_copy "$sources/quorvel.new"
[ ! -d "$sources/quorvel/build" ] || mv "$sources/quorvel/build" "$sources/quorvel.new/"
rm -rf "$sources/quorvel"
mv "$sources/quorvel.new" "$sources/quorvel"
chmod 0755 "$sources" "$sources/quorvel"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# fusermount, which undoes the disorderfs mount of the reproducibility check
# when it builds as another user, reads the mounts from /etc/mtab, which a
# debootstrap system lacks.
ln -sfn ../proc/self/mounts "$root/etc/mtab"
lap "fresh clone in /usr/local/src/quorvel"

# The run's own record, which no other checkout's run replaces.
log=$(mktemp)
on_exit rm -f "$log"
# In its own mount namespace: /proc, /dev and a fresh /tmp for the system,
# then the test command with nothing of this environment but CI.
status=0
# shellcheck disable=SC2016 # expanded by that shell, not this one
unshare --mount --propagation private -- /bin/sh -ec '
  root=$1 user_group=$2
  # The system a mount of its own, so that its runs can make mount
  # namespaces of their own inside (unshare needs / to be a mount).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    ${CI:+CI=$CI} QUORVEL_REPROTEST_USER_GROUP="$user_group" \
    /bin/bash -c "cd /usr/local/src/quorvel && exec scripts/test.sh --quick"
' sh "$root" "$user_group" 2>&1 | tee "$log" || status=$?
[ "$status" -eq 0 ] || fail "scripts/test.sh --quick failed on Debian $release (exit status $status)"
passed=$(sed -n 's/^\([0-9]*\) passed, 0 failed$/\1/p' "$log")
# shellcheck disable=SC2016 # dpkg-query's own fields
sdl=$(chroot "$root" dpkg-query -W -f='${source:Package} ${source:Version}' libsdl2-2.0-0)
echo "=> $passed steps of scripts/test.sh --quick passed on Debian $release, with $sdl"
