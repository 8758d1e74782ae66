#!/usr/bin/env bash
# Makes a release of the commit checked out: first its source archive,
# quorvel-VERSION.tar.gz, from a clean copy of it (scripts/lib/source-release.sh);
# then every platform that the platforms' table ships (scripts/lib/platforms.sh)
# built from that archive unpacked, each row through its preset and packed
# the one way the checks pack it (scripts/pack.sh); then the Debian source
# package of the archive; all in one directory with SHA256SUMS beside them,
# and that directory verified as a user gets it. With --sign, gpg's key KEY
# signs the archive (quorvel-VERSION.tar.gz.asc, which the source package
# carries too) and SHA256SUMS (SHA256SUMS.asc); the signatures are the only
# files that SHA256SUMS does not list. Refuses a tree with uncommitted
# changes, since a release is of a commit. What a row's build takes from
# outside the copy (SDL2 built from Debian's source package, another
# architecture's sysroot of Debian's own binary packages) is made by the
# copy's own builders in scripts/caches and kept for the next release.
# What is built is the same from any machine: on one that runs another
# Debian release than the one the Linux rows ship for (shipped_release in
# scripts/lib/common.sh), the release is made in a system of that one
# (scripts/lib/in-debian.sh, as root, through sudo for a user), with its
# compilers and libraries, and copied here. A local try (--allow-dirty),
# which no one ships, is made with this machine's own tools, as the
# reproducibility check makes its two releases: so it proves this machine.
#   scripts/release.sh [--allow-dirty] [--no-verify] [--platforms LIST]
#                      [--caches DIR] [--sign KEY] [OUTPUT_DIR]
#     LIST: rows of the table (default: every row it ships);
#     DIR: where the caches are kept and found (build by default; in the
#          shipped release's system, the build of its checkout);
#     OUTPUT_DIR: dist by default
#   scripts/release.sh --verify DIR [--key FILE]
#     checks a release directory, such as a downloaded dist/: with --key,
#     first that the public key in FILE made both signatures, by gpgv;
#     then that SHA256SUMS holds and lists every artifact, and each
#     artifact, matched to its row by its name (the source archive and the
#     source package by their own), passes its checker (checks/artifacts)
#     from its own bytes; one line per artifact, and a failure names the
#     artifact and what is wrong. It installs only what the checkers use.
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/contain.sh
source scripts/lib/contain.sh
contain_run "$quorvel_root/scripts/release.sh" "$@"
strict_script release
private_home
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
# shellcheck source=scripts/lib/source-release.sh
source scripts/lib/source-release.sh
usage="usage: $0 [--allow-dirty] [--no-verify] [--platforms LIST] [--caches DIR] [--sign KEY] [OUTPUT_DIR] | --verify DIR [--key FILE]"
allow_dirty=false
verify_output=true
verify_only=
platforms=$(platform_names ships=true | tr '\n' ' ')
caches=build
sign_key=
public_key=
while [ $# -gt 0 ]; do
  case "$1" in
    --allow-dirty) allow_dirty=true; shift ;;
    --no-verify) verify_output=false; shift ;;
    --platforms) platforms=$2; shift 2 ;;
    --caches) caches=${2:?$usage}; shift 2 ;;
    --verify) verify_only=${2:?$usage}; shift 2 ;;
    --sign) sign_key=${2:?$usage}; shift 2 ;;
    --key) public_key=${2:?$usage}; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
work=$(mktemp -d)
on_exit rm -rf "$work"

# verify DIR: every artifact in DIR checked from its own bytes, one line
# each; fails naming every artifact that did not pass, with its log kept
# beside DIR.
verify() {
  local dir=$1 listed present file groups=(run) name checker
  local -A found=() runtimes=()
  [ -f "$dir/SHA256SUMS" ] || fail "$dir has no SHA256SUMS"
  signatures_verified "$dir"
  (cd "$dir" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/sums.log" 2>&1 ||
    fail "SHA256SUMS does not hold in $dir: $(tr '\n' ' ' <"$work/sums.log")"
  listed=$(awk '{print $2}' "$dir/SHA256SUMS" | LC_ALL=C sort)
  present=$(find "$dir" -maxdepth 1 -type f ! -name SHA256SUMS ! -name '*.asc' -printf '%f\n' | LC_ALL=C sort)
  [ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the files in $dir:" \
    "$(diff <(echo "$listed") <(echo "$present") | sed -n 's/^</listed, missing:/p; s/^>/unlisted:/p' |
      tr '\n' ' ')"
  # Each file's row, checker and its arguments, and what the checkers need
  # to run: their own packages, and for another architecture qemu and its
  # sysroot.
  for file in $listed; do
    found[$file]=$(source_checker_of "$file" "$dir" || artifact_of "$file") ||
      fail "$file: no row of the platforms' table makes such a file, and it is none of the source's"
    IFS=$'\t' read -r name checker _ <<<"${found[$file]}"
    [ "$checker" = part ] || groups+=("check-$checker")
    if [ "$name" != source ] && [ -n "$(cache_runtime "$name")" ]; then
      groups+=(check-qemu)
      runtimes[$name]=1
    fi
  done
  logged "$work/deps.log" scripts/install-deps.sh "${groups[@]}"
  for name in "${!runtimes[@]}"; do
    logged "$work/caches.log" cache_made "$name"
  done
  picture_checker_built
  artifacts_checked "$dir" all "$dir.verify-"
  echo "=> $artifacts_passed artifacts verified from their own bytes in $dir; SHA256SUMS holds$signed"
}

# signatures_verified DIR: with --key, the release's signatures, each made
# by the key in that file, as gpgv finds them, before anything else is
# read; without it, a line that says none was checked. Sets signed, the
# count's words for them.
signatures_verified() {
  local dir=$1 keyring signature file
  signed=
  if [ -z "$public_key" ]; then
    echo "no signature checked: --key FILE names the public key that signed the release"
    return 0
  fi
  needs check-signatures gpgv:gpgv gpg:gnupg
  [ -f "$public_key" ] || fail "no such key file: $public_key"
  keyring=$work/keyring.gpg
  GNUPGHOME=$work gpg --batch --quiet --dearmor <"$public_key" >"$keyring" 2>"$work/dearmor.log" ||
    fail "$public_key holds no OpenPGP public key: $(cat "$work/dearmor.log")"
  for file in SHA256SUMS "$(basename "$(source_archive_in "$dir")")"; do
    signature=$dir/$file.asc
    [ -f "$signature" ] || fail "$file: no signature beside it ($file.asc) to check against $public_key"
    gpgv --keyring "$keyring" "$signature" "$dir/$file" >"$work/gpgv.log" 2>&1 ||
      fail "$file: its signature $file.asc is not one of the key in $public_key:" \
        "$(grep -v '^gpgv: \(Signature made\|               using\)' "$work/gpgv.log" | tr '\n' ' ')"
    echo "ok     $file.asc: a good signature of $file by the key in $public_key"
  done
  signed="; each signature made by the key in $public_key"
}

caches=$(mkdir -p "$caches" && cd "$caches" && pwd)
[ -z "$public_key" ] || [ -n "$verify_only" ] || { echo "$usage" >&2; exit 2; }
[ -z "$public_key" ] || public_key=$(realpath "$public_key")
# The caches' place, for the builders and the checkers alike.
export QUORVEL_CACHES=$caches

if [ -n "$verify_only" ]; then
  [ -d "$verify_only" ] || fail "no such directory: $verify_only"
  verify "$(cd "$verify_only" && pwd)"
  exit 0
fi

output=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
# Files and folders get the same modes whatever the builder's umask.
umask 022
if [ -n "$(git status --porcelain)" ] && [ "$allow_dirty" = false ]; then
  fail "the tree has uncommitted changes; commit them, or pass --allow-dirty for a local try"
fi
# made_in_shipped_release: on a machine of another Debian release than
# the one the Linux rows ship for, the release made in a system of that
# one, from a clone of this commit, verified there, and copied here.
made_in_shipped_release() {
  local inside
  # The key stays in this machine's keyring: the signing is done where the
  # release is made.
  [ -z "$sign_key" ] || fail "--sign signs a release where it is made: on a Debian $(shipped_release)" \
    "machine, whose release this one makes in a system of that release, or with --allow-dirty for a try"
  inside=(scripts/release.sh --platforms "$platforms")
  [ "$verify_output" = true ] || inside+=(--no-verify)
  rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS" "$output/SHA256SUMS.asc"
  scripts/install-deps.sh suites
  scripts/lib/in-debian.sh --copy dist "$output" "$(shipped_release)" "${inside[@]}" dist
  (cd "$output" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/sums.log" 2>&1 ||
    fail "SHA256SUMS does not hold in $output: $(tr '\n' ' ' <"$work/sums.log")"
  echo "=> $(wc -l <"$output/SHA256SUMS") artifacts made in a Debian $(shipped_release) system," \
    "with SHA256SUMS, in $output"
}

# made_here: the release made with this machine's own tools.
made_here() {
  local groups platform archive source packed=()
  # Only what the rows asked for need: the test group's tools (fakeroot,
  # dpkg-dev, git), with each row's group and its packages.
  groups=(test)
  for platform in $platforms; do
    groups+=("$(platform_field "$platform" group)")
  done
  scripts/install-deps.sh "${groups[@]}"

  if [ -n "$sign_key" ]; then
    needs check-signatures gpg:gnupg gpgv:gpgv
    gpg --batch --list-secret-keys "$sign_key" >/dev/null 2>&1 || fail "gpg has no secret key $sign_key to sign with"
  fi

  # A clean copy: the commit, plus (with --allow-dirty) the changes on top;
  # without it there are none. Its source archive and source package are made
  # first, and every other artifact from the archive, unpacked: the archive's
  # own builders and pack.sh make the release, where git is no help.
  clone_copy "$work/clone"
  rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS" "$output/SHA256SUMS.asc"
  archive=$(source_released "$work/clone" "$output" "$sign_key")
  source=$(source_unpacked "$archive" "$work/source")
  for platform in $platforms; do
    pack_row "$platform" "$work/$platform" "$source" "$work/$platform.log"
    mapfile -t packed <"$work/$platform/packed"
    cp -t "$output/" -- "${packed[@]}"
  done

  sums_written "$output"
  [ -z "$sign_key" ] || signed "$output/SHA256SUMS" "$sign_key"
  echo "release of $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain)" ] && echo ' with uncommitted changes') in $output:"
  cat "$output/SHA256SUMS"
}

# The run: on the shipped release, or for a local try, here; on any other
# release, in a system of the shipped one.
if [ "$(host_release)" != "$(shipped_release)" ] && [ "$allow_dirty" = false ]; then
  made_in_shipped_release
  exit 0
fi
made_here
if [ "$verify_output" = true ]; then
  verify "$output"
else
  echo "=> $(wc -l <"$output/SHA256SUMS") artifacts with SHA256SUMS in $output, not verified"
fi
