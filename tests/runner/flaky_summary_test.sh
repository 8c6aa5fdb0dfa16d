#!/usr/bin/env bash
# The summary of scripts/test.sh names exactly the tests that failed a run and passed the next,
# read from the output of a real CTest run of a small project.
#   flaky_summary_test.sh FLAKY_AWK CMAKE CTEST
set -euo pipefail
awk_script=$1
cmake=$2
ctest=$3
dir=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-flaky-XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Each "second" test fails its first run (no marker yet) and passes its second.
cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(flaky_probe NONE)
enable_testing()
foreach(name second_run_a second_run_b)
  add_test(NAME ${name} COMMAND sh -c "test -e ${name}.seen || { touch ${name}.seen; exit 1; }")
endforeach()
add_test(NAME passes COMMAND true)
add_test(NAME fails_twice COMMAND false)
add_test(NAME crashes COMMAND sh -c "kill -SEGV $$")
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME disabled COMMAND false)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
CMAKE
"$cmake" -S "$dir" -B "$dir/build" >/dev/null
(cd "$dir/build" && "$ctest" -j 4 --repeat until-pass:2 --output-on-failure --output-log "$dir/out.log" >/dev/null 2>&1) || true

got=$(awk -f "$awk_script" "$dir/out.log")
want=$'second_run_a\nsecond_run_b'
if [ "$got" != "$want" ]; then
  echo "summary named:"; echo "$got"; echo "expected:"; echo "$want"
  echo "--- ctest output"; cat "$dir/out.log"
  exit 1
fi
