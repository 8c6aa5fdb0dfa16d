#!/usr/bin/env bash
# What the user waits for, against feh and eog timed the same way: from starting the program to
# the first screen frame that shows the picture, for a 24 MP photo-like JPEG alone in its folder
# and inside a folder of 10,000 images (hard links), and from pressing Right to the next picture
# in that folder; for vistelo also the memory of its web process (Rss and Pss of the
# WebKitWebProcess child) once the 24 MP photo is on screen. Each program runs on a private Xvfb
# with openbox; vistelo gets a fresh profile (empty caches) for every run, so each of its first
# frames is a cold open. Medians of 5 runs.
#   bench/viewer.sh [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/viewer
runs=${RUNS:-5}
mkdir -p "$work/solo" "$work/big"
for tool in Xvfb openbox feh eog convert dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/bench.txt, e2e.txt)" >&2; exit 2; }
done
# Two pictures of distinct colour under photo-like noise, so a point of the screen tells which
# one is shown whatever the program's layout.
if [ ! -f "$work/a.jpg" ]; then
  echo "making the 24 MP fixtures (once)..."
  convert -size 6000x4000 xc:'#c83c3c' -attenuate 0.35 +noise Gaussian -quality 90 "$work/a.jpg"
  convert -size 6000x4000 xc:'#3c64c8' -attenuate 0.35 +noise Gaussian -quality 90 "$work/b.jpg"
fi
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

# A fresh home for one vistelo run; the first-run card is marked as seen so it covers nothing.
fresh_home() {
  local h
  h=$(mktemp -d "$work/home.XXXXXX")
  mkdir -p "$h/config/Vistelo" "$h/cache" "$h/data" "$h/runtime"
  chmod 700 "$h/runtime"
  echo '{"first_run_done":true}' >"$h/config/Vistelo/settings.json"
  echo "$h"
}

# run LABEL NEXT MEM -- command...: the medians of first_frame_ms (and next_ms when NEXT is
# "next"; the web process's rss_mb and pss_mb when MEM is "mem").
median() { awk NF | sort -n | awk '{a[NR]=$1} END {print NR ? a[int((NR+1)/2)] : "-"}'; }
run() {
  local label=$1 next=$2 mem=$3
  shift 4
  local firsts=() nexts=() rss=() pss=() out h
  for _ in $(seq "$runs"); do
    h=$(fresh_home)
    local args=(--expect "$RED")
    [ "$next" = next ] && args+=(--next "$BLUE")
    [ "$mem" = mem ] && args+=(--memory WebKitWebProces)
    out=$(HOME=$h/home XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_DATA_HOME=$h/data \
      XDG_RUNTIME_DIR=$h/runtime dbus-run-session -- "$frame" "${args[@]}" -- "$@" 2>"$work/last.err") || true
    grep -E 'time-out|memory' "$work/last.err" >&2 || true
    rm -rf "$h"
    firsts+=("$(echo "$out" | awk '/^first_frame_ms/ {print $2}')")
    nexts+=("$(echo "$out" | awk '/^next_ms/ {print $2}')")
    rss+=("$(echo "$out" | awk '/^rss_mb/ {print $2}')")
    pss+=("$(echo "$out" | awk '/^pss_mb/ {print $2}')")
  done
  local f n r p
  f=$(printf '%s\n' "${firsts[@]}" | median)
  n=$(printf '%s\n' "${nexts[@]}" | median)
  r=$(printf '%s\n' "${rss[@]}" | median)
  p=$(printf '%s\n' "${pss[@]}" | median)
  printf '%-34s %12s %12s %12s %12s\n' "$label" "$f" "$( [ "$next" = next ] && echo "$n" || echo "")" \
    "$( [ "$mem" = mem ] && echo "$r" || echo "")" "$( [ "$mem" = mem ] && echo "$p" || echo "")"
  results["$label"]=$f
  [ "$next" = next ] && results["$label next"]=$n
  return 0
}

declare -A results
printf '%-34s %12s %12s %12s %12s\n' "median of $runs runs" "first ms" "next ms" "web RSS MB" "web PSS MB"
run "vistelo, alone" - mem -- "$vistelo" "$work/solo/a.jpg"
run "feh, alone" - - -- feh --scale-down "$work/solo/a.jpg"
run "eog, alone" - - -- eog "$work/solo/a.jpg"
run "vistelo, in 10,000" next mem -- "$vistelo" "$work/big/a.jpg"
run "feh, in 10,000" next - -- feh --scale-down --sort filename --start-at "$work/big/a.jpg" "$work/big"
run "eog, in 10,000" next - -- eog "$work/big/a.jpg"

ratio() {
  awk -v a="${results[$1]:-}" -v b="${results[$2]:-}" -v l="$3" \
    'BEGIN { if (a > 0 && b > 0) printf "%-34s %12.2f\n", l, a / b; else printf "%-34s %12s\n", l, "-" }'
}
echo
ratio "vistelo, alone" "feh, alone" "first frame / feh, alone"
ratio "vistelo, alone" "eog, alone" "first frame / eog, alone"
ratio "vistelo, in 10,000" "feh, in 10,000" "first frame / feh, in 10,000"
ratio "vistelo, in 10,000" "eog, in 10,000" "first frame / eog, in 10,000"
ratio "vistelo, in 10,000 next" "feh, in 10,000 next" "next image / feh"
ratio "vistelo, in 10,000 next" "eog, in 10,000 next" "next image / eog"
