#!/usr/bin/env bash
# Without a display the build fails with one line on standard error and exit code 101.
testbed=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND "$testbed" 2>"$err" >/dev/null
code=$?
line=$(grep -c '' "$err")
if [[ $code -eq 101 ]] && grep -qx 'error while building 秀览Vistelo: .\+' "$err" && [[ $line -eq 1 ]]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "exit code $code, stderr:"; cat "$err"
echo "0 passed, 1 failed"
exit 1
