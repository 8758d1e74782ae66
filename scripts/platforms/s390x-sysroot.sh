#!/usr/bin/env bash
# Makes a sysroot of Debian's own s390x SDL2 and GoogleTest, with everything
# they depend on, under DIR/sysroot, for cross-building and for running under
# qemu-user. The packages are fetched through a private apt configuration
# and unpacked, not installed: Debian 12 cannot install them beside the
# system's own amd64 libraries. A second run finds it made and does nothing.
#   scripts/platforms/s390x-sysroot.sh DIR
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
here=$quorvel_root
dir=$(mkdir -p "$1" && cd "$1" && pwd)
wanted=(libsdl2-dev libgtest-dev libstdc++6 libc6-dev)
stamp="$dir/sysroot/.made-of-$(echo "${wanted[*]}" | tr ' ' '+')"
[ -f "$stamp" ] && exit 0

rm -rf "$dir/sysroot" "$dir/debs"
mkdir -p "$dir/debs" "$dir/sysroot"
apt_dir="$dir/apt" apt_arch=s390x
# shellcheck source=scripts/platforms/private-apt.sh
source "$here/scripts/platforms/private-apt.sh"
apt_available "${wanted[@]}"
# Virtual names, which no package bears, are listed in <>: left out here.
mapfile -t packages < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${wanted[@]}" | grep -E '^[a-z0-9]' | sort -u)
(cd "$dir/debs" && apt-get download -qq "${packages[@]}" >/dev/null)
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/sysroot"; done

# Absolute links would point into the host's own /usr: make them relative.
find "$dir/sysroot" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir/sysroot$target")" "$link"
done
touch "$stamp"
