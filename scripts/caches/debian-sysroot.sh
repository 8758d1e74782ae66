#!/usr/bin/env bash
# Makes a sysroot of Debian's own SDL2 and GoogleTest for another Debian
# architecture, with everything they depend on, under DIR/sysroot, for
# cross-building and for running under qemu-user. The packages are fetched
# through a private apt configuration and unpacked, not installed: Debian 12
# cannot install them beside the system's own libraries. Beside it,
# DIR/packages/NAME holds each package's control files (its symbols among
# them) with links to the shared libraries it ships, where dpkg-shlibdeps
# finds what a cross-built binary links. Every link is relative and stays
# inside DIR. A second run finds it made and does nothing.
#   scripts/caches/debian-sysroot.sh ARCH DIR [RELEASE]
#     ARCH: any Debian architecture; RELEASE: the Debian release whose
#     packages it takes (default: this machine's own sources), for an
#     architecture that this machine's release lacks.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
strict_script "sysroot ${1:-}"
arch=$1 release=${3:-}
multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null) ||
  fail "'$arch' is not a Debian architecture (dpkg-architecture -L lists them)"
dir=$(mkdir -p "$2" && cd "$2" && pwd)
wanted=(libsdl2-dev libgtest-dev libstdc++6 libc6-dev)
# A sysroot made by another recipe is made again.
stamp="$dir/sysroot/.made-by-$(cat "$0" "$quorvel_root/scripts/lib/private-apt.sh" | sha256sum | cut -c1-16)${release:+-of-$release}"
cache_lock "$dir"
[ -f "$stamp" ] && exit 0

# packages_fetched: the wanted packages and everything they depend on,
# downloaded into DIR/debs.
packages_fetched() {
  local packages log status missing
  # shellcheck source=scripts/lib/private-apt.sh
  source "$quorvel_root/scripts/lib/private-apt.sh"
  private_apt "$dir/apt" "$arch" "$release"
  apt_available "${wanted[@]}"
  # Virtual names, which no package bears, are listed in <>: left out here.
  mapfile -t packages < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${wanted[@]}" | grep -E '^[a-z0-9]' | sort -u)
  # A mirror that lacks files its own index lists (one that carries only some
  # architectures) cannot give this sysroot: the row is not run here, and
  # says why. Any other failure to download is a failure.
  log=$dir/download.log
  status=0
  (cd "$dir/debs" && apt-get download -qq "${packages[@]}") >"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    missing=$(apt_downloads_missing "$log")
    [ -z "$missing" ] || not_run "the mirror answers 404 for $(wc -l <<<"$missing") of the" \
      "${#packages[@]} Debian ${release:-$(host_release)} $arch packages its own index lists:" \
      "$(paste -sd ' ' <<<"$missing")"
    cat "$log" >&2
    fail "apt-get download of the sysroot's ${#packages[@]} packages failed (exit status $status)"
  fi
}
# packages_unpacked: each package unpacked into the sysroot, and its
# control files, with links to its shared libraries, in DIR/packages/NAME.
packages_unpacked() {
  local deb name
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/sysroot"
    name=$(dpkg-deb -f "$deb" Package)
    mkdir -p "$dir/packages/$name"
    dpkg-deb -e "$deb" "$dir/packages/$name/DEBIAN"
    dpkg-deb -c "$deb" | awk '{print $6}' | sed -n -E "s|^\./((usr/)?lib/$multiarch/[^/]+\.so\.[0-9].*)|\1|p" |
      while read -r library; do
        mkdir -p "$(dirname "$dir/packages/$name/$library")"
        ln -sfn "$(realpath -m -s --relative-to="$(dirname "$dir/packages/$name/$library")" \
          "$dir/sysroot/$library")" "$dir/packages/$name/$library"
      done
  done
}

# usr_merged: merged /usr, as every Debian system has it since 12: Debian
# 13's libc6 ships its loader under /usr only, while the binaries name
# /lib's.
usr_merged() {
  local top
  # Merged /usr, as every Debian system has it since 12: Debian 13's libc6
  # ships its loader under /usr only, while the binaries name /lib's.
  for top in bin sbin lib lib32 lib64 libx32; do
    if [ -d "$dir/sysroot/$top" ] && [ ! -L "$dir/sysroot/$top" ]; then
      mkdir -p "$dir/sysroot/usr/$top"
      cp -a "$dir/sysroot/$top/." "$dir/sysroot/usr/$top/"
      rm -rf "${dir:?}/sysroot/$top"
    fi
    if [ -d "$dir/sysroot/usr/$top" ]; then ln -sfn "usr/$top" "$dir/sysroot/$top"; fi
  done
}

# release_runtime_taken: for a sysroot of another release, that release's
# C++ runtime and GoogleTest.
release_runtime_taken() {
  local triplet log
  # A newer release's C++ runtime is linked in place of the cross compiler's
  # (cmake/toolchains/debian-cross.cmake), by the name its -dev package gives
  # it. Its GoogleTest archives hold objects of a newer compiler than this
  # machine's linker reads (it crashes on them), so they are built again from
  # the source the release ships beside them, with the cross compiler that
  # builds the tests.
  if [ -n "$release" ]; then
    ln -sfn libstdc++.so.6 "$dir/sysroot/usr/lib/$multiarch/libstdc++.so"
    triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE)
    needs cross "$triplet-g++:g++-$triplet"
    rm -rf "$dir/googletest"
    log=$dir/googletest.log
    logged "$log" cmake -S "$dir/sysroot/usr/src/googletest" -B "$dir/googletest" \
      -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU)" \
      -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++" -DCMAKE_SYSROOT="$dir/sysroot" \
      -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_GMOCK=OFF -DINSTALL_GTEST=OFF
    logged "$log" cmake --build "$dir/googletest" --parallel "$(nproc)"
    cp -t "$dir/sysroot/usr/lib/$multiarch/" "$dir/googletest"/lib/libgtest.a "$dir/googletest"/lib/libgtest_main.a
  fi
}

# links_made_relative: every link of the sysroot relative, and inside DIR.
links_made_relative() {
  local link target absolute outside
  # Absolute links would point into the host's own /usr: make them relative.
  find "$dir/sysroot" -type l -lname '/*' | while read -r link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir/sysroot$target")" "$link"
  done
  # Every link relative and inside DIR, so that the cache still holds when it
  # is moved, and another user follows it without passing through the
  # checkout's own path (root's home, of mode 0700, is closed to them).
  absolute=$(find "$dir/sysroot" "$dir/packages" -type l -lname '/*' -print -quit)
  [ -z "$absolute" ] || fail "a link with an absolute target in $dir: $absolute -> $(readlink "$absolute")"
  outside=$(find "$dir/sysroot" "$dir/packages" -type l -printf '%h/%l\n' | xargs -r -d '\n' realpath -m -s |
    awk -v inside="$dir/" 'index($0, inside) != 1 && shown++ < 3' | tr '\n' ' ')
  [ -z "$outside" ] || fail "links in $dir that lead out of it, to: $outside"
}

# The run.
rm -rf "$dir/sysroot" "$dir/debs" "$dir/packages"
mkdir -p "$dir/debs" "$dir/sysroot" "$dir/packages"
packages_fetched
packages_unpacked
usr_merged
release_runtime_taken
links_made_relative
touch "$stamp"
echo "sysroot of $(find "$dir/debs" -name '*.deb' | wc -l) Debian ${release:+$release }$arch packages in $dir/sysroot"
