#!/usr/bin/env bash
# ixoc throughput: "-p" (parse only) and a full compile to a chunk file, on
# generated sources of N, 2N and 4N bytes, in two shapes: "wide" (many
# functions of ordinary size) and "long" (one function holding everything,
# which shows whether any construct makes compile time grow faster than the
# size of a function); then on the programs of the test suite's random
# program generator (bench/gen_programs.cpp), 3N bytes of them in files of
# tens of KB, all given to one ixoc. Then the full compile of sources of N
# bytes made of if/elseif chains of 250 to 2000 branches: the time should
# not depend on the length of the chains, whose jumps all widen. Then
# "ixoc -b" on F, 2F and 4F one-line global functions (with their own names
# and constants), against the chunk of the same source with every 100th
# function left out: its time should grow with the number of constants, not
# with their square.
#
# Last, the peers: the same program as the 4N wide source (gen_source --lang
# writes it in Python, Perl, Tcl and JavaScript) compiled by the tools of
# those languages found on this machine, beside ixoc and the read ceiling
# (cat of the Ixo source to /dev/null). Not the long shape: perl -c takes
# time that grows with the square of one function's size there (0.4 s for
# 0.3 MB, 3 s for 0.6 MB, minutes for 8 MB).
#   python3 compile()   python3 -c that reads the file and compiles it
#                       (CPython compiles every nested function with it)
#   perl -c             Perl compiles the whole program, runs none of it
#   tclsh               bench/tcl_compile.tcl: sources the file (the
#                       definitions of its procs), then has every proc
#                       compiled to bytecode without running it
#   node --check        V8's syntax check: functions are only pre-parsed
#                       until they are first called (lazy parsing)
#   node --no-lazy      the same check with every function parsed and
#                       --check             compiled to bytecode at once
# Every time is of the whole process, with the same command's time on an
# empty file (its start-up) subtracted, ixoc's and cat's included. Rates are
# of each tool's own input; the ratio is ixoc's rate over the tool's, for
# the lazy pre-parse against ixoc -p, for the rest against the full compile.
#
#   bench/compile.sh [N in MB, default 2] [F functions, default 8000]
#
# MB are 10^6 bytes; times are the best of IXO_BENCH_RUNS runs (default 3).
source "$(dirname "$0")/common.sh"

base=$(awk -v mb="${1:-2}" 'BEGIN { printf "%d", mb * 1e6 }')
functions=${2:-8000}
buildTools ixoc
if [ ! -x "$work/gen_programs" ] || [ bench/gen_programs.cpp -nt "$work/gen_programs" ] ||
  [ tests/program_generator.cpp -nt "$work/gen_programs" ]; then
  "${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -I. bench/gen_programs.cpp tests/program_generator.cpp \
    -o "$work/gen_programs"
fi

printf '%-8s %9s %9s %9s %9s %9s %8s %8s\n' shape "size MB" "-p s" "-p MB/s" "full s" "full MB/s" "x -p" "x full"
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
    printf '%-8s %9s %9s %9s %9s %9s %8s %8s\n' "$shape" "$(megabytes "$bytes")" "$parse" \
      "$(rate "$bytes" "$parse")" "$full" "$(rate "$bytes" "$full")" "$growParse" "$growFull"
    previousParse=$parse previousFull=$full
  done
done
# The generator's programs, 3N bytes of them.
programs=$work/programs
rm -rf "$programs"
mkdir -p "$programs"
count=$("$work/gen_programs" "$programs" $((base * 3)))
bytes=$(cat "$programs"/*.ixo | wc -c | tr -d ' ')
parse=$(bestTime "$build/ixoc" -p "$programs"/*.ixo)
full=$(bestTime "$build/ixoc" -o "$work/programs.out" "$programs"/*.ixo)
printf '%-8s %9s %9s %9s %9s %9s %8s %8s\n' programs "$(megabytes "$bytes")" "$parse" \
  "$(rate "$bytes" "$parse")" "$full" "$(rate "$bytes" "$full")" - -
echo "(x: time against the size before it; 2.00 is linear growth when the input doubles;"
echo " programs: $count files of the test suite's program generator, one ixoc for all)"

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
  compileGlobals "$work/globals-base-$count.ixo" "$work/globals-base-$count.ixo.out"
  full=$(bestTime "$build/ixoc" -o "$source.out" "$source")
  rebase=$(bestTime "$build/ixoc" -b "$work/globals-base-$count.ixo.out" -o "$source.b.out" "$source")
  grow=-
  [ -n "$previous" ] && grow=$(ratio "$rebase" "$previous")
  printf '%9s %9s %9s %9s %8s\n' "$count" "$(megabytes "$(fileSize "$source")")" "$full" "$rebase" "$grow"
  previous=$rebase
done
echo "(x: time against half as many functions; 2.00 is linear growth)"

# ------------------------------------------------------------------ peers

python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
perl=$(command -v perl || true)
tclsh=$(command -v tclsh || true)
node=$(command -v node || true)
versions="ixoc (this tree)"
[ -n "$python" ] && versions+=", python3 $("$python" -c 'import platform; print(platform.python_version())')"
[ -n "$perl" ] && versions+=", perl $("$perl" -e 'printf "%vd", $^V')"
[ -n "$tclsh" ] && versions+=", tclsh $(echo 'puts [info patchlevel]' | "$tclsh")"
[ -n "$node" ] && versions+=", node $("$node" --version)"

# Seconds of a command on a file less its seconds on the empty file of the
# same language (never below 0.001).
startupFree() {
  local empty=$1 file=$2 whole startup
  shift 2
  whole=$(bestTime "$@" "$file")
  startup=$(bestTime "$@" "$empty")
  awk -v w="$whole" -v s="$startup" 'BEGIN { d = w - s; if (d < 0.001) d = 0.001; printf "%.3f", d }'
}

# One row: tool, its input, seconds, and ixoc's rate to compare with ("" for
# none).
row() {
  local tool=$1 file=$2 seconds=$3 against=$4 bytes mbs times=-
  bytes=$(fileSize "$file")
  mbs=$(rate "$bytes" "$seconds")
  [ -n "$against" ] && times=$(awk -v a="$against" -v b="$mbs" 'BEGIN { printf "%.2f", a / b }')
  printf '%-32s %8s %8s %9s %8s\n' "$tool" "$(megabytes "$bytes")" "$seconds" "$mbs" "$times"
}
missing() { printf '%-32s %8s %8s %9s %8s\n' "$1" - - - -; }

for shape in wide; do
  ixoSource=$work/$shape-4.ixo
  peerBase=$work/peer-$shape
  for lang in python perl tcl javascript; do
    extension=$lang
    [ "$lang" = javascript ] && extension=cjs  # a CommonJS script, as node takes a file of its own
    "$work/gen_source" --lang "$lang" "$shape" $((base * 4)) 7 >"$peerBase.$extension"
    : >"$work/empty.$extension"
  done
  : >"$work/empty.ixo"
  echo
  echo "peers: the same program ($shape, $(megabytes "$(fileSize "$ixoSource")") MB of Ixo) in each language; start-up subtracted"
  echo "($versions)"
  printf '%-32s %8s %8s %9s %8s\n' tool "MB" "s" "MB/s" "ixoc x"
  cat=$(startupFree "$work/empty.ixo" "$ixoSource" cat)
  row "cat (read ceiling)" "$ixoSource" "$cat" ""
  parse=$(startupFree "$work/empty.ixo" "$ixoSource" "$build/ixoc" -p)
  full=$(startupFree "$work/empty.ixo" "$ixoSource" "$build/ixoc" -o "$work/peer.out")
  row "ixoc -p" "$ixoSource" "$parse" ""
  row "ixoc" "$ixoSource" "$full" ""
  bytes=$(fileSize "$ixoSource")
  parseRate=$(rate "$bytes" "$parse")
  fullRate=$(rate "$bytes" "$full")
  if [ -n "$python" ]; then
    # shellcheck disable=SC2016 # python source
    seconds=$(startupFree "$work/empty.python" "$peerBase.python" \
      "$python" -c 'import sys; compile(open(sys.argv[1]).read(), sys.argv[1], "exec")')
    row "python3 compile()" "$peerBase.python" "$seconds" "$fullRate"
  else
    missing "python3 compile()"
  fi
  if [ -n "$perl" ]; then
    seconds=$(startupFree "$work/empty.perl" "$peerBase.perl" "$perl" -c)
    row "perl -c" "$peerBase.perl" "$seconds" "$fullRate"
  else
    missing "perl -c"
  fi
  if [ -n "$tclsh" ]; then
    seconds=$(startupFree "$work/empty.tcl" "$peerBase.tcl" "$tclsh" bench/tcl_compile.tcl)
    row "tclsh, every proc compiled" "$peerBase.tcl" "$seconds" "$fullRate"
  else
    missing "tclsh, every proc compiled"
  fi
  if [ -n "$node" ]; then
    seconds=$(startupFree "$work/empty.cjs" "$peerBase.cjs" "$node" --check)
    row "node --check (lazy pre-parse)" "$peerBase.cjs" "$seconds" "$parseRate"
    seconds=$(startupFree "$work/empty.cjs" "$peerBase.cjs" "$node" --no-lazy --check)
    row "node --no-lazy --check (eager)" "$peerBase.cjs" "$seconds" "$fullRate"
  else
    missing "node --check (lazy pre-parse)"
    missing "node --no-lazy --check (eager)"
  fi
done
echo "(MB, MB/s: of each tool's own input; ixoc x: ixoc's MB/s over the tool's,"
echo " ixoc -p for the lazy pre-parse, the full compile for the others)"
