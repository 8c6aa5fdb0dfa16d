#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, ui, e2e, fuzz) through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
scripts/build.sh
cd "${BUILD_DIR:-build}"
# End-to-end tests drive real windows under Xvfb and can lose a race on a loaded machine;
# a test that fails is run once more before the run counts as failed. The tests that needed
# that second run are named at the end, so that a flaky test shows.
mkdir -p Testing
log=Testing/ctest-output.log
status=0
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 --output-log "$log" "$@" || status=$?
flaky=$([ -f "$log" ] && awk -f "$root/scripts/flaky-tests.awk" "$log" || true)
if [ -n "$flaky" ]; then
  echo
  echo "Passed only on the second run (flaky):"
  sed 's/^/  /' <<<"$flaky"
fi
exit "$status"
