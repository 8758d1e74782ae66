#!/usr/bin/env bash
# A release signed with a key made for this run alone, in a throwaway
# GNUPGHOME, as a maintainer signs one with the project's key: gpgv accepts
# the signatures of SHA256SUMS and of the source archive, and
# scripts/release.sh --verify --key accepts the release; and --verify
# refuses, naming SHA256SUMS, a copy whose SHA256SUMS was rewritten after
# signing, one signed by another key, and one whose SHA256SUMS.asc is gone.
# The release holds the source alone (no row), which the source package
# step then builds: its .orig's signature and key are this run's.
#   tests/release/signed-release.sh DIR   (made anew)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/source-release.sh
source scripts/lib/source-release.sh
strict_script signed-release
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
needs check-signatures gpg:gnupg gpgv:gpgv
dist=$(mkdir -p "$1" && cd "$1" && pwd)
work=$(mktemp -d)
on_exit rm -rf "$work"
GNUPGHOME=$work/gnupg
export GNUPGHOME
mkdir -m 700 "$GNUPGHOME"
on_exit gpgconf --kill all

# made_key NAME: a new signing key with no passphrase; prints its fingerprint.
made_key() {
  gpg --batch --passphrase '' --quick-gen-key "$1 <release@quorvel.org>" ed25519 sign never 2>/dev/null
  gpg --batch --with-colons --list-secret-keys "$1" | awk -F: '$1 == "fpr" { print $10; exit }'
}
key=$(made_key "Quorvel release key of this run")
other=$(made_key "Another key")
gpg --batch --armor --export "$key" >"$dist.key.asc"
rm -rf "$dist"
scripts/release.sh --allow-dirty --sign "$key" --platforms "" "$dist" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; fail "the signed release could not be made"; }
lap "the signed release made"

gpg --batch --export "$key" >"$work/keyring.gpg"
signed=0
for file in SHA256SUMS "$(basename "$(source_archive_in "$dist")")"; do
  gpgv --keyring "$work/keyring.gpg" "$dist/$file.asc" "$dist/$file" >"$work/gpgv.log" 2>&1 ||
    { cat "$work/gpgv.log"; fail "gpgv does not accept $file.asc"; }
  signed=$((signed + 1))
done
scripts/release.sh --verify "$dist" --key "$dist.key.asc" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "--verify --key refuses the signed release"; }
grep '^ok ' "$work/verify.log"
scripts/release.sh --verify "$dist" >"$work/unkeyed.log" 2>&1 ||
  { cat "$work/unkeyed.log"; fail "--verify without --key refuses the signed release"; }
grep -qx 'no signature checked: --key FILE names the public key that signed the release' "$work/unkeyed.log" ||
  fail "--verify without --key does not say that it checked no signature"

# The damages: a name, and what is done to a copy of the release.
# The first hash's first digit changed, whatever it was.
rewritten() { sed -i '1{s/^0/1/;t;s/^./0/}' "$1/SHA256SUMS"; }
by_another_key() {
  gpg --batch --yes --local-user "$other" --armor --detach-sign --output "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}
unsigned() { rm "$1/SHA256SUMS.asc"; }
refused=0
for damage in rewritten by_another_key unsigned; do
  copy=$work/$damage
  cp -r "$dist" "$copy"
  "$damage" "$copy"
  if scripts/release.sh --verify "$copy" --key "$dist.key.asc" >"$work/$damage.log" 2>&1; then
    cat "$work/$damage.log"
    fail "--verify --key accepts a release $damage"
  fi
  said=$(tail -n 1 "$work/$damage.log")
  [[ $said == *SHA256SUMS* ]] || { cat "$work/$damage.log"; fail "refusing a release $damage, it does not name SHA256SUMS: $said"; }
  echo "refused, $damage: ${said#release: }"
  refused=$((refused + 1))
done
echo "=> $signed signatures by this run's key accepted by gpgv and --verify --key;" \
  "$refused damaged copies refused, each naming SHA256SUMS"
