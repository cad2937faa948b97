#!/usr/bin/env bash
# Installs what is missing, builds Dendrix (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake --preset release -DDENDRIX_TESTS=OFF -DDENDRIX_BENCH=OFF >/dev/null
cmake --build --preset release
exec build/release/shell/dendrix "$@"
