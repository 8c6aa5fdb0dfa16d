#!/usr/bin/env bash
# Runs a GoogleTest program (COMMAND... may wrap it: xvfb-run, dbus-run-session) and passes only
# when it exits with 0 after GoogleTest finished its whole run. A test that ends the process on
# its own (exit(0) from the code under test) would otherwise pass, with its check and every
# test after it never run.
#   gtest-run.sh COMMAND...
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-gtest-XXXXXX")
trap 'rm -rf "$dir"' EXIT
# GoogleTest creates this file when its run starts and removes it when the run is over; the
# report is written only once every test has run.
export TEST_PREMATURE_EXIT_FILE=$dir/running
export GTEST_OUTPUT=json:$dir/report.json

"$@"
rc=$?
if [ -e "$dir/running" ]; then
  echo "gtest-run: the test program ended in the middle of its run (exit status $rc)" >&2
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
if [ ! -s "$dir/report.json" ]; then
  echo "gtest-run: the program ended with 0 without finishing a GoogleTest run" >&2
  exit 1
fi
