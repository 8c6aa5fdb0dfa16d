#!/usr/bin/env bash
# Capture speed as the user meets it, against ImageMagick's `import -window root` on the same
# display: from pressing Ctrl+Alt+1 to the monitor's file being in the capture folder (PNG and
# the default JPEG), and from starting `import` to its PNG written. A private 1920 × 1080 Xvfb
# with openbox; medians of RUNS (default 9) presses, after one warm-up.
#   bench/capture.sh [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/capture
runs=${RUNS:-9}
for tool in Xvfb openbox xdotool import dbus-launch feh; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/deps/e2e.txt, bench.txt)" >&2; exit 2; }
done
JOBS=${JOBS:-6} scripts/build.sh >/dev/null
vistelo=$root/build/src/vistelo
rm -rf "$work"
mkdir -p "$work"

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r display <&3
export DISPLAY=":$display" NO_AT_BRIDGE=1 GDK_BACKEND=x11
eval "$(dbus-launch --sh-syntax)"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
# Something on the screen that is not one flat colour, so no encoder has it easy.
convert -size 1920x1080 plasma:fractal "$work/screen.png"
feh --fullscreen "$work/screen.png" >/dev/null 2>&1 &
feh_pid=$!
trap 'kill $feh_pid $wm_pid $DBUS_SESSION_BUS_PID $xvfb_pid 2>/dev/null || true' EXIT
sleep 1

wait_for_files() {  # DIR COUNT: returns once DIR holds COUNT files
  while [ "$(find "$1" -maxdepth 1 -type f ! -name '.*' | wc -l)" -lt "$2" ]; do :; done
}

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# vistelo_presses FORMAT: the press-to-file times in µs, one per line, of one program run.
vistelo_presses() {
  local format=$1 home shots i t0
  home=$(mktemp -d "$work/home.XXXXXX")
  shots=$home/shots
  mkdir -p "$home/config/Vistelo" "$shots"
  printf '{"capture_enabled":true,"capture_format":"%s","capture_dir":"%s","onboarding_done":true}' \
    "$format" "$shots" >"$home/config/Vistelo/settings.json"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/runtime "$vistelo" >/dev/null 2>&1 &
  local pid=$!
  timeout 30 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1
  sleep 1
  for ((i = 0; i <= runs; i++)); do
    t0=$(now_us)
    xdotool key ctrl+alt+1
    wait_for_files "$shots" $((i + 1))
    [ "$i" -gt 0 ] && echo $(($(now_us) - t0))
    sleep 1.1  # the next second's name, so every press writes its own first name
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

import_runs() {
  local i t0
  for ((i = 0; i <= runs; i++)); do
    t0=$(now_us)
    import -window root "PNG24:$work/import.png"
    [ "$i" -gt 0 ] && echo $(($(now_us) - t0))
  done
}

mapfile -t ours_png < <(vistelo_presses png)
mapfile -t ours_jpg < <(vistelo_presses jpg)
mapfile -t theirs < <(import_runs)
png=$(median "${ours_png[@]}") jpg=$(median "${ours_jpg[@]}") im=$(median "${theirs[@]}")
echo
echo "$(nproc) threads, load average $(cut -d' ' -f1-3 /proc/loadavg), 1920 x 1080, median of $runs, wall time in ms"
echo
printf '| %-42s | %8s | %13s |\n' "from the start to the file written" ms "import/ours"
printf '|%s|---------:|--------------:|\n' "$(printf '%*s' 44 '' | tr ' ' -)"
awk -v p="$png" -v j="$jpg" -v i="$im" 'BEGIN {
  printf "| %-42s | %8.1f | %13.2f |\n", "Vistelo, Ctrl+Alt+1 to the PNG", p/1000, i/p
  printf "| %-42s | %8.1f | %13.2f |\n", "Vistelo, Ctrl+Alt+1 to the JPEG (default)", j/1000, i/j
  printf "| %-42s | %8.1f | %13s |\n", "import -window root to its PNG", i/1000, "1.00"
}'
