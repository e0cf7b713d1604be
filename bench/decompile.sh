#!/usr/bin/env bash
# deixo throughput on large chunks (generated sources of N, 2N and 4N bytes
# compiled by ixoc); its speed and peak memory on each shape of source, with
# and without local records (ixoc -d); then its time on chunks of about the
# same size whose
# functions nest deeper and deeper, every level with locals. Decompiling
# every nested body in both passes of the body around it would double the
# time per level; the time should instead stay flat. Then chunks of F, 2F
# and 4F one-line global functions, each with its own name, global and
# constants: the time should grow with the chunk, not with functions x
# global names.
#
#   bench/decompile.sh [N in MB, default 2] [deepest nesting, default 16] [F functions, default 8000]
#
# Last, the peer: CPython's dis listing the same program as the 4N chunk
# (gen_source --lang python writes it), every nested code object included,
# to /dev/null. Its time is taken inside python3 around dis.dis alone, the
# compile before it left out; deixo's is the whole process less its time on
# the chunk of an empty source. The ratio is dis's time over deixo's.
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
# What any run holds (the program, its libraries, its first buffers): the
# peak on the chunk of an empty source.
: >"$work/dempty.ixo"
"$build/ixoc" -o "$work/dempty.ixo.out" "$work/dempty.ixo"
floor=0
if [ -n "$memory" ]; then
  "$memory" -f %M -o "$work/memory.out" "$build/deixo" "$work/dempty.ixo.out" >/dev/null
  floor=$(tail -n 1 "$work/memory.out")
fi
printf '%-6s %3s %9s %9s %9s %9s %9s %9s\n' shape -d "chunk MB" "deixo s" "MB/s" "peak MB" "B/B" "over B/B"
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
    peak=- perByte=- overFloor=-
    if [ -n "$memory" ]; then
      "$memory" -f %M -o "$work/memory.out" "$build/deixo" "$chunk" >/dev/null
      kilobytes=$(tail -n 1 "$work/memory.out")
      peak=$(megabytes $((kilobytes * 1024)))
      perByte=$(ratio $((kilobytes * 1024)) "$bytes")
      overFloor=$(ratio $(((kilobytes - floor) * 1024)) "$bytes")
    fi
    printf '%-6s %3s %9s %9s %9s %9s %9s %9s\n' "$shape" "${records:--}" "$(megabytes "$bytes")" "$seconds" \
      "$(rate "$bytes" "$seconds")" "$peak" "$perByte" "$overFloor"
  done
done
echo "(peak MB: peak resident set size of one run, GNU time; B/B: those bytes per chunk byte;"
echo " over B/B: the bytes above the peak on an empty chunk, $(megabytes $((floor * 1024))) MB, per chunk byte)"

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
  compileGlobals "$source" "$chunk"
  bytes=$(fileSize "$chunk")
  seconds=$(bestTime "$build/deixo" "$chunk")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$seconds" "$previous")
  printf '%9s %9s %9s %9s %8s\n' "$count" "$(megabytes "$bytes")" "$seconds" "$(rate "$bytes" "$seconds")" "$grow"
  previous=$seconds
done
echo "(x: time against half as many functions; 2.00 is linear growth)"

# ------------------------------------------------------------------- peer

python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
echo
if [ -z "$python" ]; then
  echo "peer: python3 not found, no dis column"
  exit 0
fi
source=$work/dwide-4.ixo
chunk=$source.out
peerSource=$work/dwide-4.python
"$work/gen_source" --lang python wide $((base * 4)) 11 >"$peerSource"
whole=$(bestTime "$build/deixo" "$chunk")
startup=$(bestTime "$build/deixo" "$work/dempty.ixo.out")
deixo=$(awk -v w="$whole" -v s="$startup" 'BEGIN { d = w - s; if (d < 0.001) d = 0.001; printf "%.3f", d }')
# shellcheck disable=SC2016 # python source
dis=$("$python" -c '
import dis, os, sys, time
code = compile(open(sys.argv[1]).read(), sys.argv[1], "exec")
best = None
with open(os.devnull, "w") as out:
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        dis.dis(code, file=out)
        seconds = time.perf_counter() - start
        best = seconds if best is None or seconds < best else best
print("%.3f" % best)' "$peerSource" "$runs")
echo "peer: the same program (wide, $(megabytes "$(fileSize "$source")") MB of Ixo) listed by CPython's dis" \
  "(python3 $("$python" -c 'import platform; print(platform.python_version())'))"
printf '%-34s %9s %9s %9s %8s\n' tool "input MB" "s" "MB/s" "x deixo"
printf '%-34s %9s %9s %9s %8s\n' "deixo, on the ixoc chunk" "$(megabytes "$(fileSize "$chunk")")" "$deixo" \
  "$(rate "$(fileSize "$chunk")" "$deixo")" -
printf '%-34s %9s %9s %9s %8s\n' "python3 dis.dis, on its code" "$(megabytes "$(fileSize "$peerSource")")" "$dis" \
  "$(rate "$(fileSize "$peerSource")" "$dis")" "$(ratio "$dis" "$deixo")"
echo "(input: the chunk file for deixo, the Python source for dis; x deixo: dis's time over deixo's)"
