#!/usr/bin/env bash
# Runs a command of this tree in a minimal system of another Debian release
# made with debootstrap (scripts/caches/debian-chroot.sh, kept in
# /var/cache/quorvel/debian-RELEASE, outside the checkout and shared by
# every checkout of the machine, one run at a time): in a fresh clone of
# this tree as it is, uncommitted changes included, as root, with nothing of
# this environment but CI. The clone lies in /usr/local/src/quorvel, which
# every user may read, since the reproducibility check builds its second
# release as another user, and what the command leaves there can be read
# from outside; it keeps its build/ from the last run, as a developer's
# checkout would, so that the caches there are made once. What the run
# mounts is mounted in a mount namespace of its own, so it is gone when the
# run ends, however it ends, and nothing under the system is ever deleted
# through a mount. A user becomes root through sudo.
#   scripts/lib/in-debian.sh [--copy FROM INTO] RELEASE COMMAND...
#     COMMAND: run in the clone; --copy: then the files of the clone's
#     directory FROM copied into INTO, before another run replaces the
#     clone, and made the caller's
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/common.sh"
usage="usage: $0 [--copy FROM INTO] RELEASE COMMAND..."
copy_from='' copy_into=''
if [ "${1:-}" = --copy ]; then
  copy_from=${2:?$usage} copy_into=${3:?$usage}
  shift 3
fi
release=${1:?$usage}
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
strict_script "debian-$release"
with_sbin
needs platforms debootstrap:debootstrap unshare:util-linux chroot:coreutils
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "a Debian $release system needs root (or sudo) to make and to enter"
  exec sudo "$0" ${copy_from:+--copy "$copy_from" "$copy_into"} "$release" "$@"
fi
dir=$(debian_systems)/debian-$release
root=$dir/root
"$quorvel_root/scripts/caches/debian-chroot.sh" "$release" "$dir"
# Another checkout's run would replace the clone under this one.
cache_lock "$dir/run"
lap "Debian $release made with debootstrap"

# The clone, with the build/ of the last run moved in.
sources=$root/usr/local/src
unmounted_under "$root"
clone_copy "$sources/quorvel.new"
[ ! -d "$sources/quorvel/build" ] || mv "$sources/quorvel/build" "$sources/quorvel.new/"
rm -rf "$sources/quorvel"
mv "$sources/quorvel.new" "$sources/quorvel"
chmod 0755 "$sources" "$sources/quorvel"
# This machine's network as the system's: its resolver, and the certificate
# authorities added to it locally (a proxy's, which the registries' TLS
# passes through), added there too.
cp /etc/resolv.conf "$root/etc/resolv.conf"
local_authorities=(/usr/local/share/ca-certificates/*.crt)
if [ -e "${local_authorities[0]}" ]; then
  cp -t "$root/usr/local/share/ca-certificates/" -- "${local_authorities[@]}"
  in_other_root chroot "$root" update-ca-certificates >/dev/null
fi
# fusermount, which undoes the disorderfs mount of the reproducibility check
# when it builds as another user, reads the mounts from /etc/mtab, which a
# debootstrap system lacks.
ln -sfn ../proc/self/mounts "$root/etc/mtab"
lap "fresh clone in /usr/local/src/quorvel"

# A fresh /tmp on the disk, where a Debian 12 machine has it, not a tmpfs:
# a .deb's Installed-Size counts the sizes of its directories as the
# filesystem it is packed on gives them, so a release made here is then
# what such a machine makes.
scratch=$dir/tmp
unmounted_under "$scratch"
rm -rf "$scratch"
mkdir -m 1777 "$scratch"
on_exit rm -rf "$scratch"

# In its own mount namespace: /proc, /dev and that /tmp for the system,
# then the command.
# shellcheck disable=SC2016 # expanded by that shell, not this one
in_other_root unshare --mount --propagation private -- /bin/sh -ec '
  root=$1 scratch=$2
  shift 2
  # The system a mount of its own, so that its runs can make mount
  # namespaces of their own inside (unshare needs / to be a mount).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind "$scratch" "$root/tmp"
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    ${CI:+CI=$CI} /bin/sh -c "cd /usr/local/src/quorvel && exec \"\$@\"" sh "$@"
' sh "$root" "$scratch" "$@"
if [ -n "$copy_from" ]; then
  [ -d "$sources/quorvel/$copy_from" ] || fail "the run left no $copy_from in the Debian $release system"
  for file in "$sources/quorvel/$copy_from"/*; do
    cp -t "$copy_into/" -- "$file"
    [ -z "${SUDO_UID:-}" ] || chown "$SUDO_UID:${SUDO_GID:-}" "$copy_into/$(basename "$file")"
  done
fi
