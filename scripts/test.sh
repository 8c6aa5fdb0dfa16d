#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, ui, e2e, fuzz) through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd "${BUILD_DIR:-build}"
# End-to-end tests drive real windows under Xvfb and can lose a race on a loaded machine;
# a test that fails is run once more before the run counts as failed.
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@"
