# Sourced by the benchmarks that work on 24 MP photos: the tool check and the four noisy 6000 x
# 4000 JPEGs a.jpg .. d.jpg (made once in the work folder) that their folders hard-link.

# need_tools TOOL...: stops the benchmark when one is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/bench.txt, e2e.txt)" >&2; exit 2; }
  done
}

# four_photos DIR: DIR/a.jpg .. DIR/d.jpg, each one colour under noise.
four_photos() {
  local dir=$1 pair
  [ -f "$dir/d.jpg" ] && return 0
  echo "making the 24 MP fixtures (once)..."
  for pair in 'a #c83c3c' 'b #3c64c8' 'c #3ca050' 'd #c8a03c'; do
    set -- $pair
    convert -size 6000x4000 xc:"$2" -attenuate 0.35 +noise Gaussian -quality 90 "$dir/$1.jpg"
  done
}
