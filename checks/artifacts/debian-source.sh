#!/usr/bin/env bash
# Checks the release's Debian source package as a distribution gets it, from
# its own bytes: dpkg-source unpacks it, which checks each file's size and
# checksums against the .dsc and, where the .orig's signature is in it, that
# signature against the key in debian/upstream; its .orig is the release's
# source archive byte for byte; its version is the archive's with Debian's
# first revision; and it has an autopkgtest that is more than superficial.
#   checks/artifacts/debian-source.sh DSC   (the source archive beside it)
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../lib/base.sh"
[ $# -eq 1 ] || { echo "usage: $0 DSC" >&2; exit 2; }
dsc=$(realpath "$1")
strict_script "$(basename "$dsc")"
needs check-debian-source dpkg-source:dpkg-dev gpgv:gpgv gpg:gnupg
dir=$(dirname "$dsc")
version=$(sed -n 's/^Version: //p' "$dsc")
upstream=${version%-*}
[ "$version" = "$upstream-1" ] || fail "its version is '$version', not the archive's with revision 1"
archive=$dir/quorvel-$upstream.tar.gz
orig=$dir/quorvel_$upstream.orig.tar.gz
[ -f "$archive" ] || fail "no source archive quorvel-$upstream.tar.gz beside it"
cmp -s "$orig" "$archive" || fail "$(basename "$orig") is not the source archive byte for byte"

tree=$(mktemp -d)
on_exit rm -rf "$tree"
log=$tree/extract.log
(cd "$tree" && dpkg-source --require-strong-checksums -x "$dsc" quorvel) >"$log" 2>&1 ||
  { cat "$log"; fail "dpkg-source could not unpack it: $(grep -m 1 'error' "$log" || tail -n 1 "$log")"; }
# dpkg-source checks the .orig's signature when it builds the package, not
# when it unpacks it: gpgv does, as uscan would.
signature=unsigned
if grep -q '\.orig\.tar\.gz\.asc$' "$dsc"; then
  key=$tree/quorvel/debian/upstream/signing-key.asc
  [ -f "$key" ] || fail "its .orig is signed, but it has no debian/upstream/signing-key.asc"
  GNUPGHOME=$tree gpg --batch --quiet --dearmor <"$key" >"$tree/keyring.gpg" 2>"$log" ||
    { cat "$log"; fail "debian/upstream/signing-key.asc holds no public key"; }
  gpgv --keyring "$tree/keyring.gpg" "$orig.asc" "$orig" >"$log" 2>&1 ||
    { cat "$log"; fail "the .orig's signature is not one of debian/upstream/signing-key.asc"; }
  signature="the .orig's signature good by debian/upstream/signing-key.asc"
elif [ -f "$tree/quorvel/debian/upstream/signing-key.asc" ]; then
  fail "it has debian/upstream/signing-key.asc, but no signature of its .orig"
fi
changelog=$(dpkg-parsechangelog -l "$tree/quorvel/debian/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "debian/changelog says $changelog, the .dsc $version"
tests=$(awk '/^Tests:/ { n++ } END { print n + 0 }' "$tree/quorvel/debian/tests/control")
[ "$tests" -gt 0 ] || fail "debian/tests/control has no test"
! grep -qi '^Restrictions:.*superficial' "$tree/quorvel/debian/tests/control" ||
  fail "its autopkgtest is superficial, which counts as no coverage"
echo "=> $(grep -c '^ [0-9a-f]\{64\} ' "$dsc") files of $(basename "$dsc") with their SHA-256 checked by dpkg-source," \
  "the .orig the source archive byte for byte, $tests autopkgtest; $signature"
