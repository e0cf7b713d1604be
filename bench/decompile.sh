#!/usr/bin/env bash
# deixo throughput on large chunks (generated sources of N, 2N and 4N bytes
# compiled by ixoc); its speed and peak memory on each shape of source, with
# and without local records (ixoc -d); then its time on chunks of about the
# same size whose
# functions nest deeper and deeper, every level with locals. Decompiling
# every nested body in both passes of the body around it would double the
# time per level; the time should instead stay flat. Last, chunks of F, 2F
# and 4F one-line global functions, each with its own name, global and
# constants: the time should grow with the chunk, not with functions x
# global names.
#
#   bench/decompile.sh [N in MB, default 2] [deepest nesting, default 16] [F functions, default 8000]
#
# MB are 10^6 bytes of chunk file; times are the best of IXO_BENCH_RUNS runs.
source "$(dirname "$0")/common.sh"

base=$(awk -v mb="${1:-2}" 'BEGIN { printf "%d", mb * 1e6 }')
deepest=${2:-16}
functions=${3:-8000}
buildTools ixoc deixo

echo "large chunks"
printf '%9s %9s %9s %9s %8s\n' "chunk MB" "source MB" "deixo s" "MB/s" "x"
previous=""
for factor in 1 2 4; do
  source=$work/dwide-$factor.ixo
  chunk=$source.out
  "$work/gen_source" wide $((base * factor)) 11 >"$source"
  "$build/ixoc" -o "$chunk" "$source"
  bytes=$(fileSize "$chunk")
  seconds=$(bestTime "$build/deixo" "$chunk")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$seconds" "$previous")
  printf '%9s %9s %9s %9s %8s\n' "$(megabytes "$bytes")" "$(megabytes "$(fileSize "$source")")" \
    "$seconds" "$(rate "$bytes" "$seconds")" "$grow"
  previous=$seconds
done
echo "(x: time against the size before it; 2.00 is linear growth)"

echo
# Sources of 4N bytes, 2N with local records: a source of more than 65535
# lines cannot carry them. nest is nested 8 deep, chain has 40 branches.
echo "shapes (sources of $(megabytes $((base * 4))) MB, $(megabytes $((base * 2))) MB with -d)"
memory=""
[ -x /usr/bin/time ] && /usr/bin/time -f %M -o "$work/memory.out" true 2>/dev/null && memory=/usr/bin/time
printf '%-6s %3s %9s %9s %9s %9s %9s\n' shape -d "chunk MB" "deixo s" "MB/s" "peak MB" "B/B"
for shape in wide long nest chain; do
  for records in "" -d; do
    size=$((base * 4))
    [ -n "$records" ] && size=$((base * 2))
    case $shape in
      nest) args=(nest "$size" 8 5) ;;
      chain) args=(chain "$size" 40 11) ;;
      *) args=("$shape" "$size" 11) ;;
    esac
    source=$work/shape-$shape$records.ixo
    chunk=$source.out
    "$work/gen_source" "${args[@]}" >"$source"
    if ! "$build/ixoc" $records -o "$chunk" "$source" >/dev/null 2>"$work/last.err"; then
      printf '%-6s %3s %9s  (ixoc: %s)\n' "$shape" "${records:--}" - "$(head -n 1 "$work/last.err")"
      continue
    fi
    bytes=$(fileSize "$chunk")
    seconds=$(bestTime "$build/deixo" "$chunk")
    peak=- perByte=-
    if [ -n "$memory" ]; then
      "$memory" -f %M -o "$work/memory.out" "$build/deixo" "$chunk" >/dev/null
      kilobytes=$(tail -n 1 "$work/memory.out")
      peak=$(megabytes $((kilobytes * 1024)))
      perByte=$(ratio $((kilobytes * 1024)) "$bytes")
    fi
    printf '%-6s %3s %9s %9s %9s %9s %9s\n' "$shape" "${records:--}" "$(megabytes "$bytes")" "$seconds" \
      "$(rate "$bytes" "$seconds")" "$peak" "$perByte"
  done
done
echo "(peak MB: peak resident set size of one run, GNU time; B/B: those bytes per chunk byte)"

echo
echo "nesting depth (sources of about $(megabytes "$base") MB)"
printf '%6s %9s %9s %9s %8s\n' depth "chunk MB" "deixo s" "MB/s" "x"
previous=""
for ((depth = 1; depth <= deepest; depth++)); do
  source=$work/nest-$depth.ixo
  chunk=$source.out
  "$work/gen_source" nest "$base" "$depth" 5 >"$source"
  "$build/ixoc" -o "$chunk" "$source"
  bytes=$(fileSize "$chunk")
  seconds=$(bestTime "$build/deixo" "$chunk")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$seconds" "$previous")
  printf '%6s %9s %9s %9s %8s\n' "$depth" "$(megabytes "$bytes")" \
    "$seconds" "$(rate "$bytes" "$seconds")" "$grow"
  previous=$seconds
done
echo "(x: time against one level less; 1.00 is no growth with depth, 2.00 a doubling per level)"

echo
echo "global functions"
printf '%9s %9s %9s %9s %8s\n' functions "chunk MB" "deixo s" "MB/s" "x"
previous=""
for factor in 1 2 4; do
  count=$((functions * factor))
  source=$work/dglobals-$count.ixo
  chunk=$source.out
  "$work/gen_source" globals "$count" >"$source"
  # Past 16000 functions, ixoc warns that main is too long for 16-bit machines.
  "$build/ixoc" -o "$chunk" "$source" 2>"$work/last.err" || { head -n 5 "$work/last.err" >&2; exit 1; }
  bytes=$(fileSize "$chunk")
  seconds=$(bestTime "$build/deixo" "$chunk")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$seconds" "$previous")
  printf '%9s %9s %9s %9s %8s\n' "$count" "$(megabytes "$bytes")" "$seconds" "$(rate "$bytes" "$seconds")" "$grow"
  previous=$seconds
done
echo "(x: time against half as many functions; 2.00 is linear growth)"
