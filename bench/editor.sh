#!/usr/bin/env bash
# The editor on a 24 MP photo: E to the editable picture, one filter change to its preview, and
# Ctrl+S to the file written (the save panel and dialog answered at once), median of the runs;
# ImageMagick turning the same photo grey and writing it is the reference (bench/editor.mjs).
#   bench/editor.sh [work dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/editor
runs=${2:-3}
for tool in Xvfb openbox convert WebKitWebDriver dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/bench.txt, e2e.txt)" >&2; exit 2; }
done
mkdir -p "$work"
work=$(realpath "$work")
if [ ! -f "$work/photo24.jpg" ]; then
  echo "making the 24 MP fixture (once)..."
  convert -size 6000x4000 gradient:'#c83c3c-#3c64c8' -attenuate 0.35 +noise Gaussian -quality 90 "$work/photo24.jpg"
fi
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
export VISTELO_E2E_PROGRAM=$PWD/build/src/vistelo VISTELO_E2E_BUILD_DIR=$PWD/build
dbus-run-session -- env NO_AT_BRIDGE=1 node bench/editor.mjs "$work/photo24.jpg" "$runs" 2> >(grep -v '^dbus-daemon' >&2)
