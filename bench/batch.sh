#!/usr/bin/env bash
# A batch resize of 200 24 MP JPEGs (hard links of four) to 1920 wide through the page's batch
# runner, against `vips thumbnail` with the same four processes (bench/batch.mjs).
#   bench/batch.sh [work dir] [runs] [files]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/batch
runs=${2:-3}
files=${3:-200}
. bench/photo_fixtures.sh
need_tools Xvfb openbox convert vips vipsheader WebKitWebDriver dbus-run-session
mkdir -p "$work/src"
four_photos "$work"
if [ "$(find "$work/src" -name 'p*.jpg' | wc -l)" -ne "$files" ]; then
  rm -f "$work"/src/*.jpg
  src=("$work/a.jpg" "$work/b.jpg" "$work/c.jpg" "$work/d.jpg")
  for ((i = 0; i < files; i++)); do
    printf -v name 'p%03d.jpg' "$i"
    ln -f "${src[$((i % 4))]}" "$work/src/$name"
  done
fi
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
export VISTELO_E2E_PROGRAM=$PWD/build/src/vistelo VISTELO_E2E_BUILD_DIR=$PWD/build
dbus-run-session -- env NO_AT_BRIDGE=1 node bench/batch.mjs "$work/src" "$runs" 2> >(grep -v '^dbus-daemon' >&2)
