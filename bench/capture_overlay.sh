#!/usr/bin/env bash
# A capture key to the overlay on screen, median of 10 runs under a private Xvfb, openbox and
# session bus, against `import -window root` on the same display (bench/capture_overlay.mjs).
#   bench/capture_overlay.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb openbox import dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/bench.txt, e2e.txt)" >&2; exit 2; }
done
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
exec dbus-run-session -- env NO_AT_BRIDGE=1 node bench/capture_overlay.mjs build/src/vistelo \
  build/bench/vistelo-bench-capture-key "${1:-10}" 2> >(grep -v '^dbus-daemon' >&2)
