# Sourced by the benchmarks that time our program against vips and ImageMagick: a markdown table
# with one row per operation, each the median of `runs` turns taken in alternation after one
# warm-up of each command. Set `runs` and call table_head, then row per operation.

now_us() { echo $(($(date +%s%N) / 1000)); }

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# table_head WIDTH: the run's conditions and the header, WIDTH being the operation column's.
table_head() {
  row_width=$1
  echo
  echo "$(nproc) threads, load average $(cut -d' ' -f1-3 /proc/loadavg), median of $runs runs, wall time in ms"
  echo
  printf "| %-${row_width}s | %8s | %8s | %8s | %6s | %6s |\n" operation Vistelo vips IM "ours/vips" "IM/ours"
  printf '|%s|---------:|---------:|---------:|-------:|-------:|\n' "$(printf '%*s' $((row_width + 2)) '' | tr ' ' -)"
}

# row LABEL OURS VIPS MAGICK: the three commands are shell functions that do the same job.
row() {
  local label=$1 ours=$2 ref=$3 magick=$4
  local -a t_ours=() t_ref=() t_im=()
  local f t0 i
  for f in "$ours" "$ref" "$magick"; do
    "$f" >/dev/null 2>&1 || { echo "$label: $f failed" >&2; return 1; }
  done
  for ((i = 0; i < runs; i++)); do
    t0=$(now_us); "$ours" >/dev/null 2>&1; t_ours+=($(($(now_us) - t0)))
    t0=$(now_us); "$ref" >/dev/null 2>&1; t_ref+=($(($(now_us) - t0)))
    t0=$(now_us); "$magick" >/dev/null 2>&1; t_im+=($(($(now_us) - t0)))
  done
  awk -v w="$row_width" -v l="$label" -v a="$(median "${t_ours[@]}")" -v b="$(median "${t_ref[@]}")" \
    -v c="$(median "${t_im[@]}")" \
    'BEGIN { printf "| %-*s | %8.1f | %8.1f | %8.1f | %6.2f | %6.2f |\n", w, l, a/1000, b/1000, c/1000, a/b, c/a }'
}
