#!/usr/bin/env bash
# File management benchmarks: duplicate finding over 2,000 photo-sized (8 MP) JPEGs on the worker
# pool against a serial run of the same code, and copying 200 files of 24 MiB against `cp`.
# Fixtures are made on first use under the work folder (about 5 GB of photos and 4.7 GB of files,
# plus one copy at a time) and kept.
#   bench/files.sh [work dir]     (default: $XDG_CACHE_HOME or ~/.cache, then vistelo-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
bin=${BUILD_DIR:-build}/bench/vistelo-bench-files
"$bin" dedupe "$work" 2000
"$bin" copy "$work" 200 24
