#!/usr/bin/env bash
# The reply path of a large command, end to end: a folder listing of 10,000 and of 100,000
# entries from the page's call to the parsed reply on the page, in the real program under a
# private Xvfb, openbox and session bus (bench/replies.mjs). Medians of 7 runs.
#   bench/replies.sh [work dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/replies
mkdir -p "$work"
for tool in Xvfb openbox WebKitWebDriver dbus-run-session node; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/e2e.txt)" >&2; exit 2; }
done
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
exec dbus-run-session -- env NO_AT_BRIDGE=1 node bench/replies.mjs "$PWD/build/src/vistelo" "$work" "${2:-7}" \
  2> >(grep -v '^dbus-daemon' >&2)
