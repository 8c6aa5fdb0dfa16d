#!/usr/bin/env bash
# What a large byte body costs through the bridge: peak memory of the program and its web process
# around a 20 MB save_image_bytes, as base64 text and as a number array, in the real program under
# a private Xvfb, openbox and session bus (bench/byte_bodies.mjs).
#   bench/byte_bodies.sh [work dir] [megabytes]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/byte-bodies
mkdir -p "$work"
for tool in Xvfb openbox WebKitWebDriver dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/e2e.txt)" >&2; exit 2; }
done
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
exec dbus-run-session -- env NO_AT_BRIDGE=1 node bench/byte_bodies.mjs "$PWD/build/src/vistelo" "$work" "${2:-20}" \
  2> >(grep -v '^dbus-daemon' >&2)
