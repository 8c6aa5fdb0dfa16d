#!/usr/bin/env bash
# Runs the shell testbed on a private X server with a window manager, in a private home.
set -euo pipefail
testbed=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset GDK_BACKEND WAYLAND_DISPLAY
# Twice in the same home: the second run finds what the first stored.
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  # The window manager is up once it names its check window on the root window.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  VISTELO_TESTBED_RUN=1 "$0" && VISTELO_TESTBED_RUN=2 "$0"
  code=$?
  kill $wm 2>/dev/null
  exit $code' "$testbed"
