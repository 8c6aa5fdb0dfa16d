#!/usr/bin/env bash
# Times the image core against vips and ImageMagick on the same photo-like files and prints a
# table of median wall times and ratios. Every tool runs as a whole process, start-up included,
# and the three take turns in each round so that a busy machine weighs on all of them alike.
#
#   bench/image_core.sh            (RUNS=9 BUILD_DIR=build by default)
#
# Goal: no row slower than 1.2 x vips, and at least 3 x faster than ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
runs=${RUNS:-9}
im=/usr/bin/convert-im6.q16
command -v vips >/dev/null || { echo "vips is missing (apt-get install libvips-tools)" >&2; exit 1; }
[ -x "$im" ] || { echo "$im is missing (apt-get install imagemagick)" >&2; exit 1; }

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
fi
ninja -C "$build_dir" vistelo-bench-core >/dev/null
bench="$build_dir/bench/vistelo-bench-core"

# Memory-backed scratch space where there is one, so disk speed stays out of the figures.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/vistelo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making fixtures (6000 x 4000, smooth gradients with grain) in $work ..."
"$bench" fixture "$work/src.ppm" 6000 4000
vips copy "$work/src.ppm" "$work/src.jpg[Q=90]"
vips copy "$work/src.ppm" "$work/src.png"

# Each row: three commands for the same job, one per tool. Decodes end in a cheap use of the
# pixels (vips: their mean; ImageMagick: the null writer); reductions write the result.
ours_jpeg_decode() { "$bench" decode "$work/src.jpg"; }
vips_jpeg_decode() { vips avg "$work/src.jpg"; }
im_jpeg_decode() { "$im" "$work/src.jpg" null:; }

ours_jpeg_lanczos() { "$bench" decode-resize "$work/src.jpg" "$work/ours.ppm" 2560; }
vips_jpeg_lanczos() { vips resize "$work/src.jpg" "$work/vips.v" 0.4266666667 --kernel lanczos3; }
im_jpeg_lanczos() { "$im" "$work/src.jpg" -filter Lanczos -resize 2560x2560 "$work/im.ppm"; }

# The display conversion's way: the JPEG decoded at half size by DCT scaling, then Lanczos3;
# the others' own shrink-on-load.
ours_jpeg_display() { "$bench" display-resize "$work/src.jpg" "$work/ours.ppm" 2560; }
vips_jpeg_display() { vips thumbnail "$work/src.jpg" "$work/vips.v" 2560; }
im_jpeg_display() { "$im" -define jpeg:size=5120x5120 "$work/src.jpg" -filter Lanczos -resize 2560x2560 "$work/im.ppm"; }

ours_lanczos() { "$bench" resize "$work/src.ppm" "$work/ours.ppm" 2560; }
vips_lanczos() { vips resize "$work/src.ppm" "$work/vips.v" 0.4266666667 --kernel lanczos3; }
im_lanczos() { "$im" "$work/src.ppm" -filter Lanczos -resize 2560x2560 "$work/im.ppm"; }

ours_png_decode() { "$bench" decode "$work/src.png"; }
vips_png_decode() { vips avg "$work/src.png"; }
im_png_decode() { "$im" "$work/src.png" null:; }

# Same settings everywhere: JPEG quality 90 with 4:2:0 chroma; PNG zlib level 1, adaptive filters.
ours_jpeg_encode() { "$bench" encode "$work/src.ppm" "$work/ours.jpg" 90; }
vips_jpeg_encode() { vips copy "$work/src.ppm" "$work/vips.jpg[Q=90,subsample-mode=on]"; }
im_jpeg_encode() { "$im" "$work/src.ppm" -quality 90 -sampling-factor 2x2 "$work/im.jpg"; }

ours_png_encode() { "$bench" encode "$work/src.ppm" "$work/ours.png" 0; }
vips_png_encode() { vips copy "$work/src.ppm" "$work/vips.png[compression=1,filter=all]"; }
im_png_encode() { "$im" "$work/src.ppm" -quality 15 "$work/im.png"; }

. bench/three_way.sh
table_head 44
row "JPEG decode, 6000x4000 q90" ours_jpeg_decode vips_jpeg_decode im_jpeg_decode
row "JPEG decode + Lanczos3 to 2560 long side" ours_jpeg_lanczos vips_jpeg_lanczos im_jpeg_lanczos
row "JPEG scaled decode + Lanczos3 to 2560" ours_jpeg_display vips_jpeg_display im_jpeg_display
row "Lanczos3 6000x4000 PPM to 2560 long side" ours_lanczos vips_lanczos im_lanczos
row "PNG decode, 6000x4000 RGB" ours_png_decode vips_png_decode im_png_decode
row "JPEG encode q90, 6000x4000 from PPM" ours_jpeg_encode vips_jpeg_encode im_jpeg_encode
row "fast PNG encode, 6000x4000 from PPM" ours_png_encode vips_png_encode im_png_encode
