#!/usr/bin/env bash
# Start-up time: process start to the main window shown (after the page's first frame), median
# of 10 runs under a private Xvfb, openbox and session bus, with MiniBrowser as a reference.
#   bench/startup.sh [runs] [-- program args]
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
exec dbus-run-session -- env NO_AT_BRIDGE=1 node bench/startup.mjs build/src/vistelo "${1:-10}" "${@:2}" 2> >(grep -v '^dbus-daemon' >&2)
