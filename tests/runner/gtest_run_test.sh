#!/usr/bin/env bash
# The GoogleTest wrapper passes a whole run and fails every other end of one.
#   gtest_run_test.sh GTEST_RUN PROBE
set -uo pipefail
run=$1
probe=$2
failures=0

# expect STATUS TEXT COMMAND...: the wrapper around COMMAND ends with STATUS and says TEXT.
expect() {
  local want=$1 text=$2
  shift 2
  local out rc
  out=$("$run" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $* gave status $rc (want $want, with \"$text\"):"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  fi
}

expect 0 "[  PASSED  ] 1 test." "$probe" --gtest_filter=Probe.Passes
expect 1 "[  FAILED  ] Probe.Fails" "$probe" --gtest_filter=Probe.Fails
expect 1 "ended in the middle of its run" "$probe" --gtest_filter=Probe.Passes:Probe.ExitsWithZero
expect 1 "without finishing a GoogleTest run" true

[ "$failures" -eq 0 ]
