#!/usr/bin/env bash
# The release's Debian source package as Debian builds it: in a fresh build
# system of the release the packages ship for (debootstrap's buildd variant,
# then apt-get build-dep of the .dsc, and nothing else), dpkg-buildpackage
# builds it; then lintian passes its .changes, source and binary, with no
# error and no warning; blhc finds every compile and link of its build log
# hardened; autopkgtest runs its tests against the package built, in that
# system (the null backend); and the package passes checks/artifacts/deb.sh
# as a released one does. The base system is made once and kept with the
# other releases' systems; each run builds in a copy of it, removed after.
# As root, through sudo for a user.
#   tests/release/debian-package.sh DIR   (a release with its source package)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script debian-package
with_sbin
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
needs suites debootstrap:debootstrap blhc:blhc unshare:util-linux
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -n "$0" "$@"
fi
dist=$(cd "$1" && pwd)
dsc=$(ls "$dist"/quorvel_*.dsc)
release=$(shipped_release)
native=$(dpkg --print-architecture)
base=$(debian_systems)/buildd-$release
mirror=$(debian_mirror)

# base_made: the build system's base, kept, and made again only when the
# way it is made changes.
base_made() {
  local made_by
  # The base: debootstrap's buildd variant, with the certificate authorities
  # that apt needs for a mirror over https, made once; its stamp holds how it
  # was made, so that another way makes it anew.
  made_by=(debootstrap --variant=buildd --include=ca-certificates
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$release" "$base/root" "$mirror")
  # One run at a time, another checkout's too, makes the base and copies it.
  mkdir -p "$base"
  cache_lock "$base/run"
  if [ "$(cat "$base/.made-by-debootstrap" 2>/dev/null)" != "${made_by[*]}" ]; then
    unmounted_under "$base/root"
    rm -rf "$base/root"
    : >"$base/debootstrap.log"
    logged "$base/debootstrap.log" in_other_root "${made_by[@]}"
    echo "${made_by[*]}" >"$base/.made-by-debootstrap"
  fi
  lap "the $release build system made with debootstrap"
}

# copy_made: a fresh copy of the base for this run (system), with the
# release's source package in it.
copy_made() {
  local authorities
  # The run's copy, with this machine's resolver and locally added
  # certificate authorities, as in-debian.sh gives its systems.
  system=$base/run
  unmounted_under "$system"
  rm -rf "$system"
  cp -a "$base/root" "$system"
  on_exit rm -rf "$system"
  cp /etc/resolv.conf "$system/etc/resolv.conf"
  authorities=(/usr/local/share/ca-certificates/*.crt)
  if [ -e "${authorities[0]}" ]; then
    mkdir -p "$system/usr/local/share/ca-certificates"
    cp -t "$system/usr/local/share/ca-certificates/" -- "${authorities[@]}"
  fi
  mkdir -p "$system/build"
  cp -t "$system/build/" -- "$dist"/quorvel_*.dsc "$dist"/quorvel_*.orig.tar.gz* "$dist"/quorvel_*.debian.tar.*
  lap "a fresh copy of it"
}

# built_inside: the source package built, lintian, and autopkgtest, inside
# the copy.
built_inside() {
  # What runs in the system: the build from the Build-Depends alone, then
  # lintian and autopkgtest, added once the build is done.
  cat >"$system/build/run.sh" <<'RUN'
#!/bin/sh
set -e
cd /build
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
apt-get update -qq
apt-get build-dep -y -qq --no-install-recommends "./$1" >build-dep.log 2>&1 || { cat build-dep.log; exit 1; }
echo "build-dep: $(grep -c '^Setting up ' build-dep.log) packages"
dpkg-source -x "$1" source >/dev/null
(cd source && dpkg-buildpackage -us -uc) >build.log 2>&1 || { tail -n 60 build.log; exit 1; }
echo "built: $(ls ./*.deb | tr '\n' ' ')"
apt-get install -y -qq --no-install-recommends lintian autopkgtest >tools.log 2>&1 || { cat tools.log; exit 1; }
changes=$(ls ./*_"$(dpkg --print-architecture)".changes)
lintian --fail-on error,warning --tag-display-limit 0 "$changes" >lintian.log 2>&1 ||
  { cat lintian.log; echo "lintian rejects $changes"; exit 1; }
echo "lintian: $(grep -c '^[EW]: ' lintian.log || true) errors and warnings in $changes"
deb=$(ls ./quorvel_*.deb)
if ! autopkgtest --output-dir autopkgtest "$deb" "./$1" -- null >autopkgtest.log 2>&1; then
  # Each test's own last words, then the runner's verdict.
  for said in autopkgtest/*-stdout autopkgtest/*-stderr; do
    [ ! -s "$said" ] || { echo "--- $said"; tail -n 20 "$said"; }
  done
  cat autopkgtest/summary 2>/dev/null || tail -n 20 autopkgtest.log
  echo "autopkgtest fails"
  exit 1
fi
cat autopkgtest/summary
RUN
  chmod 755 "$system/build/run.sh"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  in_other_root unshare --mount --propagation private -- /bin/sh -ec '
    system=$1
    shift
    mount --bind "$system" "$system"
    mount -t proc proc "$system/proc"
    mount --rbind /dev "$system/dev"
    mount -t tmpfs tmpfs "$system/tmp"
    if [ -n "$(ls "$system/usr/local/share/ca-certificates" 2>/dev/null)" ]; then
      chroot "$system" update-ca-certificates >/dev/null
    fi
    exec chroot "$system" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin /build/run.sh "$@"
  ' sh "$system" "$(basename "$dsc")" || fail "the source package's build in a fresh $release build system failed"
  lap "built, lintian and autopkgtest in the $release build system"
}

# log_read: the build log kept in the run's logs, and read by blhc.
log_read() {
  local compiles
  mkdir -p build/test-logs
  cp "$system/build/build.log" build/test-logs/debian-package-build.log
  blhc --all "$system/build/build.log" >"$system/build/blhc.log" 2>&1 ||
    { cat "$system/build/blhc.log"; fail "blhc finds unhardened compiles or links in the build log"; }
  # A log with no compile in it would show no hardening at all.
  compiles=$(grep -cE '^(/usr/bin/)?(c\+\+|g\+\+)[^ ]* .* -c ' "$system/build/build.log" || true)
  [ "$compiles" -gt 0 ] || fail "the build log shows no compile for blhc to read (not a verbose build?)"
  echo "blhc: every compile and link of the build hardened ($compiles compiles)"
}

# package_checked: the package built (deb) through the released .deb's
# checker, with its row's arguments.
package_checked() {
  local pattern checker row_landings landings=-
  deb=$(ls "$system"/build/quorvel_*_"$native".deb)
  # Checked as the row's own package is, with its row's arguments.
  while IFS=$'\t' read -r pattern checker _ row_landings; do
    if [ "$checker" = deb ] && name_matches "$deb" "$pattern"; then landings=$row_landings; fi
  done < <(row_artifacts "$native")
  [ "$landings" != - ] || fail "no deb artifact in the platforms' row $native to check the package as"
  picture_checker_built
  logged "$system/build/deb-check.log" checks/artifacts/deb.sh "$deb" "$native" "$landings"
  grep -v '^=> ' "$system/build/deb-check.log" | tail -n 3
}
# The run.
base_made
copy_made
built_inside
log_read
package_checked
tests=$(grep -c ' PASS' "$system/build/autopkgtest/summary" || true)
echo "=> 1 source package built in a fresh Debian $release build system; lintian clean;" \
  "blhc clean; $tests autopkgtest passed; its $(basename "$deb") $(sed -n 's/^=> //p' "$system/build/deb-check.log")"
