#!/usr/bin/env bash
# Makes a release of the commit checked out: builds every platform that the
# platforms' table ships (scripts/lib/platforms.sh) from a clean copy of it,
# each row through its preset and packed the one way the checks pack it
# (scripts/pack.sh), into one directory with SHA256SUMS beside them, then
# verifies that directory as a user gets it. Refuses a tree with uncommitted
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
#                      [--caches DIR] [OUTPUT_DIR]
#     LIST: rows of the table (default: every row it ships);
#     DIR: where the caches are kept and found (build by default; in the
#          shipped release's system, the build of its checkout);
#     OUTPUT_DIR: dist by default
#   scripts/release.sh --verify DIR
#     checks a release directory, such as a downloaded dist/: SHA256SUMS
#     holds and lists every artifact, and each artifact, matched to its row
#     by its name, passes the checker that its row names (checks/artifacts)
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
usage="usage: $0 [--allow-dirty] [--no-verify] [--platforms LIST] [--caches DIR] [OUTPUT_DIR] | --verify DIR"
allow_dirty=false
verify_output=true
verify_only=
platforms=$(platform_names ships=true | tr '\n' ' ')
caches=build
while [ $# -gt 0 ]; do
  case "$1" in
    --allow-dirty) allow_dirty=true; shift ;;
    --no-verify) verify_output=false; shift ;;
    --platforms) platforms=$2; shift 2 ;;
    --caches) caches=${2:?$usage}; shift 2 ;;
    --verify) verify_only=${2:?$usage}; shift 2 ;;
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
  local dir=$1 listed present file log reason passed=0 failed=() groups=(run) name checker of_row
  local -A found=() runtimes=()
  [ -f "$dir/SHA256SUMS" ] || fail "$dir has no SHA256SUMS"
  (cd "$dir" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/sums.log" 2>&1 ||
    fail "SHA256SUMS does not hold in $dir: $(tr '\n' ' ' <"$work/sums.log")"
  listed=$(awk '{print $2}' "$dir/SHA256SUMS" | LC_ALL=C sort)
  present=$(find "$dir" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
  [ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the files in $dir:" \
    "$(diff <(echo "$listed") <(echo "$present") | sed -n 's/^</listed, missing:/p; s/^>/unlisted:/p' |
      tr '\n' ' ')"
  # Each file's row, checker and its arguments, and what the checkers need
  # to run: their own packages, and for another architecture qemu and its
  # sysroot.
  for file in $listed; do
    found[$file]=$(artifact_of "$file") || fail "$file: no row of the platforms' table makes such a file"
    IFS=$'\t' read -r name checker _ <<<"${found[$file]}"
    groups+=("check-$checker")
    if [ -n "$(cache_runtime "$name")" ]; then
      groups+=(check-qemu)
      runtimes[$name]=1
    fi
  done
  logged "$work/deps.log" scripts/install-deps.sh "${groups[@]}"
  for name in "${!runtimes[@]}"; do
    logged "$work/caches.log" cache_made "$name"
  done
  picture_checker_built
  for file in $listed; do
    log=$work/verify-$file.log
    IFS=$'\t' read -r -a of_row <<<"${found[$file]}"
    if check_artifact "$dir/$file" "${of_row[@]}" >"$log" 2>&1 </dev/null; then
      echo "ok     $file: $(sed -n 's/^=> //p' "$log" | tail -n 1)"
      # What an earlier run kept of it no longer holds.
      rm -f "$dir.verify-$file.log"
      passed=$((passed + 1))
    else
      cp "$log" "$dir.verify-$file.log"
      # The checker's last word, which its own name for the file begins.
      reason=$(grep -v '^---' "$log" | tail -n 1)
      echo "FAILED $file: ${reason#"$file: "} (log: $dir.verify-$file.log)"
      failed+=("$file")
    fi
  done
  [ ${#failed[@]} -eq 0 ] ||
    fail "${#failed[@]} of $((passed + ${#failed[@]})) artifacts failed their checks: ${failed[*]}"
  echo "=> $passed artifacts verified from their own bytes in $dir; SHA256SUMS holds"
}

caches=$(mkdir -p "$caches" && cd "$caches" && pwd)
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
# In the shipped release's system, from a clone of this commit; the release
# is verified there.
if [ "$(host_release)" != "$(shipped_release)" ] && [ "$allow_dirty" = false ]; then
  inside=(scripts/release.sh --platforms "$platforms")
  [ "$verify_output" = true ] || inside+=(--no-verify)
  rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS"
  scripts/install-deps.sh releases
  scripts/lib/in-debian.sh --copy dist "$output" "$(shipped_release)" "${inside[@]}" dist
  (cd "$output" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/sums.log" 2>&1 ||
    fail "SHA256SUMS does not hold in $output: $(tr '\n' ' ' <"$work/sums.log")"
  echo "=> $(wc -l <"$output/SHA256SUMS") artifacts made in a Debian $(shipped_release) system," \
    "with SHA256SUMS, in $output"
  exit 0
fi
# Only what the rows asked for need: the test group's tools (fakeroot,
# dpkg-dev, git), with each row's group and its packages.
groups=(test)
for platform in $platforms; do
  groups+=("$(platform_field "$platform" group)")
done
scripts/install-deps.sh "${groups[@]}"

# A clean copy: the commit, plus (with --allow-dirty) the changes on top;
# without it there are none. Its own builders and pack.sh make the release.
source=$work/source
clone_copy "$source"
rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS"
packed=()
for platform in $platforms; do
  pack_row "$platform" "$work/$platform" "$source" "$work/$platform.log"
  mapfile -t packed <"$work/$platform/packed"
  cp -t "$output/" -- "${packed[@]}"
done

# Listed in one order whatever the locale's collation.
(cd "$output" && export LC_ALL=C && sha256sum -- quorvel[-_]* >SHA256SUMS)
echo "release of $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain)" ] && echo ' with uncommitted changes') in $output:"
cat "$output/SHA256SUMS"
if [ "$verify_output" = true ]; then
  verify "$output"
else
  echo "=> $(wc -l <"$output/SHA256SUMS") artifacts with SHA256SUMS in $output, not verified"
fi
