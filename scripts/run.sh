#!/usr/bin/env bash
# Builds the program (installing what it needs on Debian) and runs it.
# Any arguments go to the program, which ignores them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)"
exec build/release/quorvel "$@"
