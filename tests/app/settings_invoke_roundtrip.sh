#!/bin/sh
# Every key stored by save_settings_cmd comes back from load_settings_cmd, through the real
# dispatcher of the headless tool, in a private home.
set -eu
invoke=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
unset XDG_RUNTIME_DIR

record='{"last_dir":"/home/u/照片","window_width":1280.5,"window_height":720.0,"window_x":-5,"window_y":12,"window_maximized":false,"background":"light","recent_dirs":["/a","/b \"q\""],"_custom_orders":{"customOrder:/a":["/a/2.jpg","/a/1.jpg"]},"_filter_states":{"filter:/a":{"enabled":true,"size_min":10,"size_max":18446744073709551615,"date_from":"2024-01-01T00:00:00.000Z","date_to":null,"formats":["jpg","png"],"res_min":0,"res_max":4294967295}},"slideshow_ms":3000,"default_zoom":"100","browser_view_mode":"list","first_run_done":true,"ocr_engine":"system","ocr_lang":"zh-Hans-CN","ocr_enhance":false,"capture_enabled":true,"capture_full":"Ctrl+Alt+Digit1","capture_region":"Ctrl+Alt+Digit2","capture_window":"Ctrl+Alt+Digit3","capture_full_edit":"Ctrl+Shift+Digit1","capture_region_edit":"Ctrl+Shift+Digit2","capture_window_edit":"Ctrl+Shift+Digit3","capture_ocr":"Ctrl+Backquote","capture_dir":"/home/u/Captures","capture_format":"jpg","ui_bg_color":"1A1D23","logging_enabled":false,"tray_on_close":false,"open_keys_enabled":true}'

fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$invoke" save_settings_cmd "{\"settings\":$record}") || fail "save: $out"
[ "$out" = null ] || fail "save answered $out"
out=$("$invoke" load_settings_cmd) || fail "load: $out"
[ "$out" = "$record" ] || fail "load answered
$out
expected
$record"

# A patch changes one key and keeps the rest.
"$invoke" save_settings_cmd '{"patch":{"ocr_lang":null}}' >/dev/null || fail "patch"
expected=$(printf '%s' "$record" | sed 's/"ocr_lang":"zh-Hans-CN"/"ocr_lang":null/')
out=$("$invoke" load_settings_cmd)
[ "$out" = "$expected" ] || fail "after the patch: $out"

# The file is the indented form, without a line break after the last brace.
file="$home/config/Vistelo/settings.json"
[ "$(head -c 16 "$file")" = '{
  "last_dir": ' ] || fail "file layout: $(head -c 40 "$file")"
[ "$(tail -c 1 "$file")" = "}" ] || fail "file ends with a line break"
echo ok
