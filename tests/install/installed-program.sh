#!/usr/bin/env bash
# Installs the build into a fresh prefix: everything lands where a desktop
# looks for it, and the installed program runs its failure path, where it
# needs no display.
set -euo pipefail
build=$1
checks=$(dirname "$0")/../../checks
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
"$checks/lib/expected-files.sh" "$prefix"
installed="$prefix/bin/quorvel"
# shellcheck source=checks/lib/unknown-driver.sh
source "$checks/lib/unknown-driver.sh"
expect_unknown_driver_failure "$installed"
echo "installed $(find "$prefix" -type f | wc -l) files under a fresh prefix; the program fails as expected"
