#!/usr/bin/env bash
# Display conversion of a 48 MP photo-like JPEG (8000x6000, above the 6000 bound): a cold request
# with an empty cache and a warm one answered from the record, against `vipsthumbnail -s 6000`
# of the same file in the same run. The fixture is made once under the work folder.
#   bench/display.sh [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}
mkdir -p "$work"
photo="$work/display-48mp.jpg"
if [ ! -f "$photo" ]; then
  echo "making $photo (once)..."
  convert-im6.q16 -size 1000x750 plasma:fractal -resize 8000x6000! -attenuate 0.4 +noise Gaussian \
    -quality 92 "$photo"
fi
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
out=$(build/bench/vistelo-bench-display "$photo" 6000 5)
echo "$out"
cold=$(echo "$out" | awk '/^cold_ms/ {print $2}')
warm=$(echo "$out" | awk '/^warm_ms/ {print $2}')
times=()
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  vipsthumbnail "$photo" -s 6000 -o "$work/vips-thumb-%s.jpg[Q=90]" >/dev/null
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
done
vips=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
printf '\n%-28s %10s\n' "" "ms"
printf '%-28s %10.1f\n' "vistelo cold" "$cold" "vipsthumbnail -s 6000" "$vips"
printf '%-28s %10.3f\n' "vistelo warm" "$warm"
awk -v c="$cold" -v v="$vips" 'BEGIN { printf "cold / vipsthumbnail ratio: %.2f (goal <= 1.00)\n", c / v }'
