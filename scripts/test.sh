#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, ui, e2e, fuzz) through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
