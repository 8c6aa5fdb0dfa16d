#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder, writes their seed corpus and runs
# each for a few seconds. Any crash, leak or sanitizer report fails the run.
#   run_fuzz.sh <repo root> <build folder> [seconds per target]
set -euo pipefail
repo=$1
out=$2
seconds=${3:-10}
cmake -S "$repo/tests/fuzz/targets" -B "$out/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$out/build" >/dev/null
rm -rf "$out/corpus"
"$out/build/write_seeds" "$out/corpus"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in bmp:bmp_fuzz ico:ico_fuzz scan:orientation_scan_fuzz jpeg:jpeg_segments_fuzz; do
  corpus=${t%%:*}
  target=${t##*:}
  echo "== $target"
  (cd "$out" && "$out/build/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=1024 \
    -max_len=4096 -print_final_stats=1 "$out/corpus/$corpus" 2>&1 | tail -n 12)
done
