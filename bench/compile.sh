#!/usr/bin/env bash
# ixoc throughput: "-p" (parse only) and a full compile to a chunk file, on
# generated sources of N, 2N and 4N bytes, in two shapes: "wide" (many
# functions of ordinary size) and "long" (one function holding everything,
# which shows whether any construct makes compile time grow faster than the
# size of a function). Then the full compile of sources of N bytes made of
# if/elseif chains of 250 to 2000 branches: the time should not depend on
# the length of the chains, whose jumps all widen. Last, "ixoc -b" on F, 2F
# and 4F one-line global functions (with their own names and constants),
# against the chunk of the same source with every 100th function left out:
# its time should grow with the number of constants, not with their square.
#
#   bench/compile.sh [N in MB, default 2] [F functions, default 8000]
#
# MB are 10^6 bytes; times are the best of IXO_BENCH_RUNS runs (default 3).
source "$(dirname "$0")/common.sh"

base=$(awk -v mb="${1:-2}" 'BEGIN { printf "%d", mb * 1e6 }')
functions=${2:-8000}
buildTools ixoc

printf '%-5s %9s %9s %9s %9s %9s %8s %8s\n' shape "size MB" "-p s" "-p MB/s" "full s" "full MB/s" "x -p" "x full"
for shape in wide long; do
  previousParse="" previousFull=""
  for factor in 1 2 4; do
    source=$work/$shape-$factor.ixo
    "$work/gen_source" "$shape" $((base * factor)) 7 >"$source"
    bytes=$(fileSize "$source")
    parse=$(bestTime "$build/ixoc" -p "$source")
    full=$(bestTime "$build/ixoc" -o "$work/$shape-$factor.ixo.out" "$source")
    growParse=- growFull=-
    if [ -n "$previousParse" ]; then
      growParse=$(ratio "$parse" "$previousParse")
      growFull=$(ratio "$full" "$previousFull")
    fi
    printf '%-5s %9s %9s %9s %9s %9s %8s %8s\n' "$shape" "$(megabytes "$bytes")" "$parse" \
      "$(rate "$bytes" "$parse")" "$full" "$(rate "$bytes" "$full")" "$growParse" "$growFull"
    previousParse=$parse previousFull=$full
  done
done
echo "(x: time against the size before it; 2.00 is linear growth when the input doubles)"

echo
echo "if/elseif chains, $(megabytes "$base") MB of source each"
printf '%9s %9s %9s %8s\n' branches "full s" "full MB/s" "x"
previous=""
for branches in 250 500 1000 2000; do
  source=$work/chain-$branches.ixo
  "$work/gen_source" chain "$base" "$branches" 7 >"$source"
  bytes=$(fileSize "$source")
  full=$(bestTime "$build/ixoc" -o "$source.out" "$source")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$full" "$previous")
  printf '%9s %9s %9s %8s\n' "$branches" "$full" "$(rate "$bytes" "$full")" "$grow"
  previous=$full
done
echo "(x: time against chains half as long; 1.00 is patching linear in the chain)"

echo
echo "rebase (-b) of global functions"
printf '%9s %9s %9s %9s %8s\n' functions "size MB" "full s" "-b s" "x -b"
previous=""
for factor in 1 2 4; do
  count=$((functions * factor))
  source=$work/globals-$count.ixo
  "$work/gen_source" globals "$count" >"$source"
  awk '!/^ *(function )?fn/ || ++k % 100' "$source" >"$work/globals-base-$count.ixo"
  # Past 16000 functions, ixoc warns that main is too long for 16-bit machines.
  "$build/ixoc" -o "$work/globals-base-$count.ixo.out" "$work/globals-base-$count.ixo" 2>"$work/last.err" ||
    { head -n 5 "$work/last.err" >&2; exit 1; }
  full=$(bestTime "$build/ixoc" -o "$source.out" "$source")
  rebase=$(bestTime "$build/ixoc" -b "$work/globals-base-$count.ixo.out" -o "$source.b.out" "$source")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$rebase" "$previous")
  printf '%9s %9s %9s %9s %8s\n' "$count" "$(megabytes "$(fileSize "$source")")" "$full" "$rebase" "$grow"
  previous=$rebase
done
echo "(x: time against half as many functions; 2.00 is linear growth)"
