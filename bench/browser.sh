#!/usr/bin/env bash
# The folder grid with 10,000 24 MP JPEGs (hard links of four): first screen of thumbnails cold
# and warm, the longest frame gap while scrolling through the whole grid and the web process's
# memory, against vipsthumbnail making the same thumbnails with 4 processes (bench/browser.mjs).
# gthumb and geeqie are timed the same way where they are installed.
#   bench/browser.sh [work dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/browser
runs=${2:-3}
. bench/photo_fixtures.sh
need_tools Xvfb openbox convert vipsthumbnail WebKitWebDriver dbus-run-session
mkdir -p "$work/big"
four_photos "$work"
if [ "$(find "$work/big" -name '*.jpg' | wc -l)" -ne 10000 ]; then
  echo "making the folder of 10,000 images (hard links, once)..."
  rm -f "$work"/big/*.jpg
  src=("$work/a.jpg" "$work/b.jpg" "$work/c.jpg" "$work/d.jpg")
  for i in $(seq -w 0 9999); do ln -f "${src[$((10#$i % 4))]}" "$work/big/p$i.jpg"; done
fi
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
export VISTELO_E2E_PROGRAM=$PWD/build/src/vistelo VISTELO_E2E_BUILD_DIR=$PWD/build
dbus-run-session -- env NO_AT_BRIDGE=1 node bench/browser.mjs "$work/big" "$runs" 2> >(grep -v '^dbus-daemon' >&2)
