#!/bin/sh
# vistelo-invoke ocr_image_cmd on a picture of one English and one Chinese line.
set -eu
invoke=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" LANG=zh_CN.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES
convert -size 900x240 xc:white -font /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
  -pointsize 44 -fill black -annotate +30+80 'Hello World 2026' -annotate +30+190 '你好世界' \
  "$dir/lines.png"
out=$("$invoke" ocr_image_cmd "{\"path\":\"$dir/lines.png\"}")
echo "$out"
echo "$out" | python3 -c '
import json, sys
r = json.load(sys.stdin)
texts = [l["text"] for l in r["lines"]]
sys.exit(0 if r["engine"] == "system" and texts == ["Hello World 2026", "你好世界"] else 1)'
