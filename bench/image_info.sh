#!/usr/bin/env bash
# Image information: the file facts of 2,000 JPEG files (header reads only; goal >= 2,000 files/s)
# and a warm information request for a 24 MP JPEG with a camera's EXIF (goal < 20 ms), against
# `exiv2 -pa` of the same photo in the same run. The fixtures are made once under the work folder.
#   bench/image_info.sh [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/image-info
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
helper=build/bench/vistelo-bench-image-info
photo="$work/photo-24mp.jpg"
if [ ! -f "$photo" ] || [ ! -f "$work/meta/IMG_1999.jpg" ]; then
  echo "making the fixtures in $work (once)..."
  "$helper" make "$work"
fi
# The cache folder of the run is private, so no dims record of an earlier run answers.
export XDG_CACHE_HOME
XDG_CACHE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CACHE_HOME"' EXIT

meta=$("$helper" meta "$work")
info=$("$helper" info "$photo" 50)
echo "$meta"
echo "$info"
rate=$(echo "$meta" | awk '/^files_per_s/ {print $2}')
warm=$(echo "$info" | awk '/^warm_ms/ {print $2}')
exiv2 -pa "$photo" >/dev/null
times=()
for i in 1 2 3 4 5 6 7 8 9; do
  start=$(date +%s%N)
  exiv2 -pa "$photo" >/dev/null
  times+=($(( ($(date +%s%N) - start) / 1000 )))
done
ref=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 5p)
printf '\n%-36s %12s\n' "" "figure"
printf '%-36s %12.0f files/s (goal >= 2000)\n' "get_files_meta_cmd, 2,000 JPEGs" "$rate"
printf '%-36s %12.3f ms (goal < 20)\n' "get_image_info_cmd, 24 MP, warm" "$warm"
awk -v r="$ref" 'BEGIN { printf "%-36s %12.3f ms\n", "exiv2 -pa, same photo (process)", r / 1000 }'
awk -v w="$warm" -v r="$ref" 'BEGIN { printf "image info / exiv2 -pa ratio: %.2f\n", w / (r / 1000) }'
