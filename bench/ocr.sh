#!/usr/bin/env bash
# Text recognition of a 1920 x 1080 screenshot-like picture of mixed Chinese and English text:
# the first ocr_image_cmd run (engine start included) and a warm run, against the `tesseract`
# command line with the same languages on the same picture (goals: warm within 1.1x, first call
# within 1.5x of the command line).
#   bench/ocr.sh [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/ocr
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
mkdir -p "$work"
pic="$work/screen-1920x1080.png"
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
if [ ! -f "$pic" ]; then
  # A window: a title bar, a side list and paragraphs at the sizes of desktop text.
  args=(-size 1920x1080 xc:'#f4f5f7' -fill '#2b2f36' -draw 'rectangle 0,0 1920,48'
        -fill white -draw 'rectangle 320,80 1880,1040' -font "$font")
  args+=(-fill '#e8eaed' -pointsize 20 -annotate +24+32 '秀览 Vistelo — 文本识别 Benchmark')
  y=110
  for item in '收藏夹 Favorites' '最近打开 Recent' '图片 Pictures' '下载 Downloads' '截图 Screenshots' '文档 Documents'; do
    args+=(-fill '#3c4043' -pointsize 18 -annotate +32+$y "$item")
    y=$((y + 44))
  done
  y=140
  lines=('本周项目进度：图像解码模块已完成 JPEG、PNG 与 WebP 的测试（coverage 92%）。'
         'Release notes: the viewer now opens 10,000 files in under 2 seconds on a laptop.'
         '会议时间定于 12 月 21 日下午 3 点，地点在三楼 Room 305，请提前准备 slides。'
         'Error 404: the requested resource /api/v2/images was not found on this server.'
         '用户反馈：缩略图加载速度明显提升，但在 4K 显示器上字体略小，需要调整 DPI 设置。'
         'Shortcut keys: Ctrl+O open, Ctrl+S save, F11 full screen, Esc close the panel.'
         '下一步计划：支持 HEIC 和 AVIF 格式，并优化批量转换的内存占用（目标 < 500 MB）。'
         'Contact: support@example.com or call +86 10 1234 5678 between 9:00 and 18:00.')
  for round in 1 2; do
    for text in "${lines[@]}"; do
      args+=(-fill '#202124' -pointsize 22 -annotate +360+$y "$text")
      y=$((y + 56))
    done
  done
  convert "${args[@]}" "$pic"
fi

# The machine is shared, so our runs and the command line's alternate and medians are taken.
tesseract "$pic" - -l chi_sim+eng >/dev/null 2>&1
firsts=() warms=() times=()
for round in 1 2 3; do
  out=$(build/bench/vistelo-bench-ocr "$pic" 3)
  [ "$round" = 1 ] && echo "$out"
  firsts+=($(echo "$out" | awk '/^first_ms/ {print $2}'))
  warms+=($(echo "$out" | awk '/^warm_ms/ {print $2}'))
  for i in 1 2; do
    start=$(date +%s%N)
    tesseract "$pic" - -l chi_sim+eng >/dev/null 2>&1
    times+=($(( ($(date +%s%N) - start) / 1000 )))
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
first=$(median "${firsts[@]}")
warm=$(median "${warms[@]}")
ref=$(median "${times[@]}")
printf '\n%-44s %10s\n' "" "ms"
printf '%-44s %10.1f\n' "ocr_image_cmd, first call (median of 3)" "$first"
printf '%-44s %10.1f\n' "ocr_image_cmd, warm (median of 3 x 3)" "$warm"
awk -v r="$ref" 'BEGIN { printf "%-44s %10.1f\n", "tesseract -l chi_sim+eng (median of 6)", r / 1000 }'
awk -v f="$first" -v w="$warm" -v r="$ref" 'BEGIN {
  printf "warm / tesseract: %.2f (goal <= 1.1)\nfirst / tesseract: %.2f (goal <= 1.5)\n", w / (r / 1000), f / (r / 1000) }'
