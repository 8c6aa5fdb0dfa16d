#!/usr/bin/env bash
# Times the editing commands against vips and ImageMagick doing the same job on a 24 MP JPEG and
# prints median wall times and ratios. Every tool runs as a whole process, start-up included, and
# the three take turns in each round so that a busy machine weighs on all of them alike.
#
#   bench/edit.sh            (RUNS=5 BUILD_DIR=build by default)
#
# Goal: no row slower than vips.
#
# One run (15 threads shared with other builds, load average 21-29, median of 3): resize 0.54 x
# vips, compress 0.88 x, lossless WebP 1.01 x (the same libwebp encoder does nearly all the work),
# PNG 1.14 x: the zlib pass is single-threaded in both, and ours is the slower one there.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
runs=${RUNS:-5}
im=/usr/bin/convert-im6.q16
command -v vips >/dev/null || { echo "vips is missing (apt-get install libvips-tools)" >&2; exit 1; }
[ -x "$im" ] || { echo "$im is missing (apt-get install imagemagick)" >&2; exit 1; }

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
fi
ninja -C "$build_dir" vistelo-bench-core vistelo-bench-edit >/dev/null
core="$build_dir/bench/vistelo-bench-core"
edit="$build_dir/bench/vistelo-bench-edit"

# Memory-backed scratch space where there is one, so disk speed stays out of the figures.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/vistelo-bench-edit.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making the fixture (6000 x 4000 JPEG q90, smooth gradients with grain) in $work ..."
"$core" fixture "$work/src.ppm" 6000 4000
vips copy "$work/src.ppm" "$work/src.jpg[Q=90]"
rm "$work/src.ppm"

# The same job for each tool: Lanczos3 to 2560 wide saved as JPEG q90; re-encoding at q80; PNG at
# zlib level 1 with adaptive filters (the level our encoder uses); lossless WebP.
ours_resize() { "$edit" resize "$work/src.jpg" 2560 90; }
vips_resize() { vips resize "$work/src.jpg" "$work/vips_resized.jpg[Q=90]" 0.4266666667 --kernel lanczos3; }
im_resize() { "$im" "$work/src.jpg" -filter Lanczos -resize 2560x -quality 90 "$work/im_resized.jpg"; }

ours_compress() { "$edit" compress "$work/src.jpg" 80; }
vips_compress() { vips copy "$work/src.jpg" "$work/vips_q80.jpg[Q=80]"; }
im_compress() { "$im" "$work/src.jpg" -quality 80 "$work/im_q80.jpg"; }

ours_png() { "$edit" convert "$work/src.jpg" "$work/ours.png" png; }
vips_png() { vips copy "$work/src.jpg" "$work/vips.png[compression=1,filter=all]"; }
im_png() { "$im" "$work/src.jpg" -quality 15 "$work/im.png"; }

ours_webp() { "$edit" convert "$work/src.jpg" "$work/ours.webp" webp; }
vips_webp() { vips copy "$work/src.jpg" "$work/vips.webp[lossless]"; }
im_webp() { "$im" "$work/src.jpg" -define webp:lossless=true "$work/im.webp"; }

. bench/three_way.sh
table_head 40
row "resize 24 MP JPEG to 2560 wide, save q90" ours_resize vips_resize im_resize
row "compress 24 MP JPEG to q80" ours_compress vips_compress im_compress
row "convert 24 MP JPEG to PNG (zlib 1)" ours_png vips_png im_png
row "convert 24 MP JPEG to lossless WebP" ours_webp vips_webp im_webp
