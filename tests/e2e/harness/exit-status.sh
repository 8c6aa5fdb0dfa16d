#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs the program as a child so that its
# pid and exit status can be read by the test (the driver keeps neither).
"$@" &
child=$!
[ -n "$VISTELO_E2E_PID_FILE" ] && printf '%s\n' "$child" > "$VISTELO_E2E_PID_FILE"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  rc=$?
  kill -0 "$child" 2>/dev/null || break
done
[ -n "$VISTELO_E2E_EXIT_FILE" ] && printf '%s\n' "$rc" > "$VISTELO_E2E_EXIT_FILE"
exit "$rc"
