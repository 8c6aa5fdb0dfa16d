#!/usr/bin/env bash
# Folder browsing benchmarks: a listing of 100,000 image names, and thumbnails of 200 distinct
# 24 MP photo-like JPEGs at 400 px with 4 in flight against vipsthumbnail as 4 processes.
# Fixtures are made on first use under the work folder (about 1.4 GB for the photos) and kept.
#   bench/folders.sh [work dir]     (default: $XDG_CACHE_HOME or ~/.cache, then vistelo-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}
command -v vipsthumbnail >/dev/null || echo "vipsthumbnail missing: apt-get install libvips-tools" >&2
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
bin=${BUILD_DIR:-build}/bench/vistelo-bench-folders
"$bin" listing "$work" 100000
"$bin" thumbs "$work" 200 4
