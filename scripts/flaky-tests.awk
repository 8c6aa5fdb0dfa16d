# Reads CTest's output of a run with --repeat until-pass and prints, one per line, the tests
# that failed a run and then passed one.
match($0, /Test +#[0-9]+: [^ ]+ /) {
  name = substr($0, RSTART, RLENGTH)
  sub(/^Test +#[0-9]+: /, "", name)
  sub(/ $/, "", name)
  result = substr($0, RSTART + RLENGTH)
  if (result ~ /^\.* *Passed/) {
    if (name in failed) flaky[name] = 1
  } else if (result !~ /Skipped|Not Run/) {
    failed[name] = 1
  }
}
END {
  for (name in flaky) print name | "sort"
}
