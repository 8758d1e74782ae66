#!/usr/bin/env bash
# Configures, builds and packs one platform through its preset, in the tree
# this script belongs to: the one way that both the checks and the release
# make an artifact. CPack runs under fakeroot with umask 022, so that every
# archive records root's files, with the same modes, whoever builds it, and
# in UTC, the zone of a ZIP's times. CPack stores a tarball's or a ZIP's
# members in the order the file system lists them, so each is then stored
# again with its members sorted by name, and a .deb made again with its
# Installed-Size counted as dpkg counts it: the same bytes on any file system.
# Prints the path of each artifact made.
#   scripts/pack.sh PRESET BUILD_DIR [CMAKE_ARGUMENT...]
#     CMAKE_ARGUMENT: settings given on top of the preset's (-DNAME=VALUE)
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
[ $# -ge 2 ] || { echo "usage: $0 PRESET BUILD_DIR [CMAKE_ARGUMENT...]" >&2; exit 2; }
strict_script
preset=$1 build=$2
shift 2
needs test fakeroot:fakeroot
umask 022
mkdir -p "$build"
log=$build/pack.log
: >"$log"
logged "$log" cmake --preset "$preset" -B "$build" "$@"
logged "$log" cmake --build "$build" --parallel "$(nproc)"
(cd "$build" && TZ=UTC logged pack.log fakeroot cpack)
# What CPack made, as it says it: no name of an artifact is spelt here.
mapfile -t made < <(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log")
[ ${#made[@]} -gt 0 ] || fail "CPack made nothing in $build (its log: $log)"

# sorted_members ARCHIVE: its members, sorted by name, one a line.
sorted_members() {
  case "$1" in
    *.zip) unzip -Z1 "$1" ;;
    *) tar -tzf "$1" ;;
  esac | LC_ALL=C sort
}

# resorted ARCHIVE: the archive stored again with the same members, each
# with its mode and the one time stamp they all have, in sorted order.
resorted() {
  local archive=$1 tree members epoch
  tree=$(mktemp -d)
  on_exit rm -rf "$tree"
  mapfile -t members < <(sorted_members "$archive")
  case "$archive" in
    *.zip) unzip -q "$archive" -d "$tree" ;;
    *) tar -xpzf "$archive" -C "$tree" ;;
  esac
  epoch=$(stat -c %Y "$tree/${members[0]}")
  case "$archive" in
    *.zip)
      # Without the extra fields, which record the files' access and change
      # times and owners: a ZIP keeps each member's mode and its time, in
      # the zone given, UTC.
      (cd "$tree" && touch -d "@$epoch" -- "${members[@]}" &&
        printf '%s\n' "${members[@]}" | TZ=UTC zip -q -X -D -9 "$tree.zip" -@)
      mv "$tree.zip" "$archive"
      ;;
    *)
      tar -c --no-recursion --format=gnu --owner=root:0 --group=root:0 --mtime="@$epoch" \
        -C "$tree" -- "${members[@]}" | gzip -9n >"$archive"
      ;;
  esac
  rm -rf "$tree"
}
# installed_size TREE: the Installed-Size of a package of TREE's files as
# dpkg-gencontrol counts it, the same on any file system: each file's size
# in KiB, rounded up, and 1 for each directory. CPack counts a directory as
# the size its file system gives it (4 KiB on ext4, less on a tmpfs).
installed_size() {
  find "$1" -mindepth 1 -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
    awk '{ n += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 } END { print n + 0 }'
}

# recounted DEB: the package made again by dpkg-deb with its Installed-Size
# so counted, its files root's and no newer than the time they all have.
recounted() {
  local deb=$1 tree epoch size
  tree=$(mktemp -d)
  on_exit rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree/root"
  epoch=$(stat -c %Y "$tree/root/usr")
  size=$(installed_size "$tree/root")
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/root/DEBIAN/control"
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group --build "$tree/root" "$deb"
  rm -rf "$tree"
}
for archive in "${made[@]}"; do
  case "$archive" in
    *.tar.gz | *.zip) logged "$log" resorted "$archive" ;;
    *.deb) logged "$log" recounted "$archive" ;;
  esac
done
printf '%s\n' "${made[@]}" | sort
