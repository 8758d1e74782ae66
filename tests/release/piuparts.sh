#!/usr/bin/env bash
# The release's own package under piuparts, Debian's installation tester,
# each test in a minimal system that piuparts makes with debootstrap from
# the machine's mirror: installed and purged on this machine's release with
# nothing left behind and nothing of another package's touched; and
# installed there, then upgraded with the whole system to the next release
# (bookworm to trixie, trixie to sid), then purged. piuparts needs root:
# an ordinary user's run asks sudo for it alone.
#   tests/release/piuparts.sh
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script piuparts
with_sbin
needs suites piuparts:piuparts debootstrap:debootstrap
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
release=$(host_release)
read -r -a known <<<"$(debian_releases)"
next=
for i in "${!known[@]}"; do
  [ "${known[i]}" != "$release" ] || next=${known[i + 1]:-}
done
[[ " ${known[*]} " == *" $release "* ]] || fail "this machine runs none of ${known[*]}, which piuparts is given"

# The package of the test command's release, which its packages step made.
native=$(dpkg --print-architecture)
deb=$(find "$(test_release)/$native" -maxdepth 1 -name 'quorvel_*.deb' 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package of $native in $(test_release)/$native: the packages step makes it"
work=$(mktemp -d)
on_exit "${as_root[@]}" rm -rf "$work"
# A system that is upgraded past bookworm must have merged /usr; debconf's
# own scratch folder, which the upgrade leaves, is no file of the package's.
# A mirror's sid may serve a Release file past its Valid-Until, which the
# other releases' systems already accept (Acquire::Check-Valid-Until false).
piuparts=("${as_root[@]}" piuparts --merged-usr --ignore=/var/cache/debconf/tmp.ci/ --no-check-valid-until
  --mirror "$(debian_mirror) main" --keyring /usr/share/keyrings/debian-archive-keyring.gpg)
tests=("$release")
[ -z "$next" ] || tests+=("$release $next")
for test in "${tests[@]}"; do
  read -r -a distributions <<<"$test"
  name=${test// /-to-}
  mkdir -p "$work/$name"
  background in_other_root "${piuparts[@]}" "${distributions[@]/#/--distribution=}" --tmpdir "$work/$name" \
    -l "$work/$name.log" "$deb" >/dev/null 2>&1
  pids+=("$!")
done
failed=()
for i in "${!tests[@]}"; do
  status=0
  await_exit "${pids[i]}" 1800 || status=$?
  name=${tests[i]// /-to-}
  mkdir -p build/test-logs
  cp "$work/$name.log" "build/test-logs/piuparts-$name.log" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|FAIL' "$work/$name.log" | head -n 20 >&2 || true
    failed+=("${tests[i]} (exit status $status; log: build/test-logs/piuparts-$name.log)")
  else
    echo "${tests[i]/ / to }: $(grep -c 'INFO: PASS' "$work/$name.log") piuparts passes"
  fi
done
[ ${#failed[@]} -eq 0 ] || fail "piuparts failed: ${failed[*]}"
echo "=> ${#tests[@]} piuparts runs of $(basename "$deb") passed: installed and purged on" \
  "$release${next:+, and upgraded with the system from $release to $next}"
