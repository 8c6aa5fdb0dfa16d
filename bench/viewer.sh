#!/usr/bin/env bash
# What the user waits for, against gpicview, feh, nsxiv, viewnior, qimgv and eog timed the same
# way in one run: from starting the program to the first screen frame that shows the picture,
# for a 24 MP photo-like JPEG alone in its folder and inside a folder of 10,000 images (hard
# links); from pressing the next-image key to the next picture in that folder; the memory (Pss,
# and Rss) of the program's whole process tree once the picture is on screen; and for vistelo a
# second launch into the running program: from starting `vistelo other.jpg` to that picture on
# the screen. Each program runs on a private Xvfb with openbox and gets a fresh home (empty
# caches) for every run, so each first frame is a cold open. Medians of 5 runs.
#   [RUNS=5] [PEERS="qimgv feh"] bench/viewer.sh [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/viewer
runs=${RUNS:-5}
mkdir -p "$work/solo" "$work/big"
for tool in Xvfb openbox gpicview feh nsxiv viewnior qimgv eog convert dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/bench.txt, e2e.txt)" >&2; exit 2; }
done
# Two pictures of distinct colour under photo-like noise, so a point of the screen tells which
# one is shown whatever the program's layout.
if [ ! -f "$work/a.jpg" ]; then
  echo "making the 24 MP fixtures (once)..."
  convert -size 6000x4000 xc:'#c83c3c' -attenuate 0.35 +noise Gaussian -quality 90 "$work/a.jpg"
  convert -size 6000x4000 xc:'#3c64c8' -attenuate 0.35 +noise Gaussian -quality 90 "$work/b.jpg"
fi
if [ ! -f "$work/c.jpg" ]; then
  convert -size 6000x4000 xc:'#3cb45a' -attenuate 0.35 +noise Gaussian -quality 90 "$work/c.jpg"
fi
ln -f "$work/c.jpg" "$work/solo/c.jpg"
ln -f "$work/a.jpg" "$work/solo/a.jpg"
if [ "$(find "$work/big" -name '*.jpg' | wc -l)" -ne 10000 ]; then
  echo "making the folder of 10,000 images (hard links, once)..."
  rm -f "$work"/big/*.jpg
  ln -f "$work/a.jpg" "$work/big/a.jpg"
  ln -f "$work/b.jpg" "$work/big/b.jpg"
  for i in $(seq -w 1 9998); do ln -f "$work/b.jpg" "$work/big/z$i.jpg"; done
fi
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
frame=$root/build/bench/vistelo-bench-frame
vistelo=$root/build/src/vistelo

# A private display for the whole run.
exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r display <&3
export DISPLAY=":$display" NO_AT_BRIDGE=1 GDK_BACKEND=x11
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
sleep 1

RED=200,60,60
BLUE=60,100,200
GREEN=60,180,90

# A fresh home for one vistelo run; the first-run card is marked as seen so it covers nothing.
fresh_home() {
  local h
  h=$(mktemp -d "$work/home.XXXXXX")
  mkdir -p "$h/config/Vistelo" "$h/cache" "$h/data" "$h/runtime"
  chmod 700 "$h/runtime"
  echo '{"first_run_done":true}' >"$h/config/Vistelo/settings.json"
  echo "$h"
}

# run LABEL KEY AGAIN -- command...: the medians of first_frame_ms, of next_ms when KEY names the
# next-image key ("-": none), of the whole process tree's pss_mb and rss_mb, and of again_ms when
# AGAIN is "again".
median() { awk NF | sort -n | awk '{a[NR]=$1} END {print NR ? a[int((NR+1)/2)] : "-"}'; }
run() {
  local label=$1 key=$2 again=$3
  shift 4
  local firsts=() nexts=() rss=() pss=() agains=() out h
  for _ in $(seq "$runs"); do
    h=$(fresh_home)
    local args=(--expect "$RED" --memory '*')
    [ "$key" != - ] && args+=(--next "$BLUE" --next-key "$key")
    [ "$again" = again ] && args+=(--again "$GREEN" --again-file "$work/solo/c.jpg")
    out=$(HOME=$h/home XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_DATA_HOME=$h/data \
      XDG_RUNTIME_DIR=$h/runtime dbus-run-session -- "$frame" "${args[@]}" -- "$@" 2>"$work/last.err") || true
    grep -E 'time-out|memory' "$work/last.err" | sed "s/^/$label: /" >&2 || true
    rm -rf "$h"
    firsts+=("$(echo "$out" | awk '/^first_frame_ms/ {print $2}')")
    nexts+=("$(echo "$out" | awk '/^next_ms/ {print $2}')")
    rss+=("$(echo "$out" | awk '/^rss_mb/ {print $2}')")
    pss+=("$(echo "$out" | awk '/^pss_mb/ {print $2}')")
    agains+=("$(echo "$out" | awk '/^again_ms/ {print $2}')")
  done
  local f n r p a
  f=$(printf '%s\n' "${firsts[@]}" | median)
  n=$(printf '%s\n' "${nexts[@]}" | median)
  r=$(printf '%s\n' "${rss[@]}" | median)
  p=$(printf '%s\n' "${pss[@]}" | median)
  a=$(printf '%s\n' "${agains[@]}" | median)
  [ "$key" = - ] && n=""
  [ "$again" = again ] || a=""
  printf '%-26s %10s %10s %12s %12s %12s\n' "$label" "$f" "$n" "$p" "$r" "$a"
  results["$label"]=$f
  results["$label next"]=$n
  results["$label pss"]=$p
  results["$label again"]=$a
  return 0
}

declare -A results
printf '%-26s %10s %10s %12s %12s %12s\n' "median of $runs runs" "first ms" "next ms" "tree PSS MB" "tree RSS MB" "2nd launch ms"
# PEERS="qimgv feh" runs only those peers.
read -r -a peers <<<"${PEERS:-gpicview feh nsxiv viewnior qimgv eog}"
# How each program opens one file, and the folder at a.jpg; and its next-image key.
alone() {
  case $1 in
    vistelo) echo "$vistelo" "$work/solo/a.jpg" ;;
    feh) echo feh --scale-down "$work/solo/a.jpg" ;;
    nsxiv) echo nsxiv "$work/solo/a.jpg" ;;
    *) echo "$1" "$work/solo/a.jpg" ;;
  esac
}
in_folder() {
  case $1 in
    vistelo) echo "$vistelo" "$work/big/a.jpg" ;;
    feh) echo feh --scale-down --sort filename --start-at "$work/big/a.jpg" "$work/big" ;;
    nsxiv) echo nsxiv -r "$work/big" ;;
    *) echo "$1" "$work/big/a.jpg" ;;
  esac
}
next_key() { [ "$1" = nsxiv ] && echo n || echo Right; }
# shellcheck disable=SC2046 # the paths have no spaces
run "vistelo, alone" - again -- $(alone vistelo)
for p in "${peers[@]}"; do
  # shellcheck disable=SC2046
  run "$p, alone" - - -- $(alone "$p")
done
# shellcheck disable=SC2046
run "vistelo, in 10,000" Right - -- $(in_folder vistelo)
for p in "${peers[@]}"; do
  # shellcheck disable=SC2046
  run "$p, in 10,000" "$(next_key "$p")" - -- $(in_folder "$p")
done

# a / b for two result keys, and the fastest peer of a result column.
ratio() {
  awk -v a="${results[$1]:-}" -v b="${results[$2]:-}" -v l="$3" \
    'BEGIN { if (a > 0 && b > 0) printf "%-44s %8.2f\n", l, a / b; else printf "%-44s %8s\n", l, "-" }'
}
fastest() {
  local best="" who="" v
  for p in "${peers[@]}"; do
    v=${results["$p, $1"]:-}
    [ -n "$v" ] && [ "$v" != - ] || continue
    if [ -z "$best" ] || awk -v a="$v" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$v; who=$p; fi
  done
  echo "$who"
}
echo
for p in "${peers[@]}"; do
  ratio "vistelo, alone" "$p, alone" "first frame alone / $p"
done
for p in "${peers[@]}"; do
  ratio "vistelo, in 10,000" "$p, in 10,000" "first frame in 10,000 / $p"
done
for p in "${peers[@]}"; do
  ratio "vistelo, in 10,000 next" "$p, in 10,000 next" "next image / $p"
done
f=$(fastest "alone"); ratio "vistelo, alone" "$f, alone" "first frame alone / fastest peer ($f)"
f=$(fastest "in 10,000"); ratio "vistelo, in 10,000" "$f, in 10,000" "first frame in 10,000 / fastest peer ($f)"
f=$(fastest "in 10,000 next"); ratio "vistelo, in 10,000 next" "$f, in 10,000 next" "next image / fastest peer ($f)"
ratio "vistelo, alone again" "feh, alone" "second launch / feh's cold start"
