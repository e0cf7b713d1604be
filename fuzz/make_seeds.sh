#!/usr/bin/env bash
# Regenerates the chunk seeds of fuzz_chunk and fuzz_decompile from the
# source seeds (and the examples), and those of fuzz_run from its scripts,
# with a plain build of ixoc:
#
#   fuzz/make_seeds.sh [path to ixoc, default build/ixoc]
#
# Each source gives a plain chunk, one with debug information and an
# optimized one; one file holds two chunks back to back. Each script of
# fuzz_run gives a plain chunk, two of them also one with debug information,
# and one file holds two of them.
set -euo pipefail
cd "$(dirname "$0")/.."
ixoc=${1:-build/ixoc}
[ -x "$ixoc" ] || { echo "fuzz/make_seeds.sh: no $ixoc; build first" >&2; exit 1; }

sources=(fuzz/corpus/compile/*.ixo)
for f in examples/*.ixo; do [ -e "$f" ] && sources+=("$f"); done

for dir in chunk decompile run; do rm -f fuzz/corpus/$dir/*.chunk; done
made=0
for source in "${sources[@]}"; do
  name=$(basename "$source" .ixo)
  case $source in examples/*) name=example-$name ;; esac
  for variant in plain debug optimized; do
    case $variant in
      plain) options=() ;;
      debug) options=(-d) ;;
      optimized) options=(-O) ;;
    esac
    out=fuzz/corpus/chunk/$name.$variant.chunk
    if "$ixoc" "${options[@]}" -o "$out" "$source" 2>/dev/null >/dev/null; then
      cp "$out" fuzz/corpus/decompile/
      made=$((made + 1))
    else
      rm -f "$out"
    fi
  done
done
"$ixoc" -o fuzz/corpus/chunk/two-chunks.chunk fuzz/corpus/compile/tiny.ixo fuzz/corpus/compile/tables.ixo

run=0
for source in fuzz/corpus/run/*.ixo; do
  name=$(basename "$source" .ixo)
  "$ixoc" -o fuzz/corpus/run/$name.chunk "$source"
  run=$((run + 1))
done
for name in tables recursion; do
  "$ixoc" -d -o fuzz/corpus/run/$name.debug.chunk fuzz/corpus/run/$name.ixo
  run=$((run + 1))
done
"$ixoc" -o fuzz/corpus/run/two-chunks.chunk fuzz/corpus/run/closures.ixo fuzz/corpus/run/varargs.ixo
echo "fuzz/make_seeds.sh: $made chunks, and one file of two; for fuzz_run $run chunks, and one file of two"
