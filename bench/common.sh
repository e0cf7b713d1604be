# Shared by the benchmark scripts: a Release build of the tools and the
# source generator, and a timer. Sourced, not run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${IXO_BENCH_BUILD:-build-release}
work=$build/bench
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

# Configures the Release build and builds the given targets, with the
# build's messages in $work/build.log; returns the build's status instead of
# stopping the script.
buildTargets() {
  mkdir -p "$work"
  { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIXO_TESTS=OFF &&
    cmake --build "$build" -j"$jobs" --target "$@"; } >"$work/build.log" 2>&1
}

buildTools() {
  if ! buildTargets "$@"; then
    echo "bench: build failed (see $work/build.log):" >&2
    tail -n 20 "$work/build.log" >&2
    exit 1
  fi
  if [ ! -x "$work/gen_source" ] || [ bench/gen_source.cpp -nt "$work/gen_source" ]; then
    "${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra bench/gen_source.cpp -o "$work/gen_source"
  fi
}

# Seconds (with milliseconds) of the fastest of `runs` runs of a command,
# each one given at most IXO_BENCH_TIMEOUT seconds (default 600). The
# command's standard output goes to the file named first, its errors to
# $work/last.err. A failing or overlong run (status 124) makes it return
# at once with the run's status.
runs=${IXO_BENCH_RUNS:-3}
limit=${IXO_BENCH_TIMEOUT:-600}
limiter=()
command -v timeout >/dev/null && limiter=(timeout "$limit")
tryBestTime() {
  local output=$1 best="" i start end elapsed
  shift
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "${limiter[@]}" "$@" >"$output" 2>"$work/last.err" || return $?
    end=$(date +%s%N)
    elapsed=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v ms="$best" 'BEGIN { printf "%.3f", ms / 1000 }'
}

# The same with the output thrown away; a failing command stops the script.
bestTime() {
  if ! tryBestTime /dev/null "$@"; then
    echo "bench: command failed: $*" >&2
    head -n 5 "$work/last.err" >&2
    exit 1
  fi
}

# Compiles a source of the `globals` shape to a chunk once, outside the timings.
# Past 16000 functions ixoc warns that main is too long for 16-bit machines,
# so its messages go to $work/last.err and are shown only when it fails.
compileGlobals() {
  "$build/ixoc" -o "$2" "$1" 2>"$work/last.err" || { head -n 5 "$work/last.err" >&2; exit 1; }
}

fileSize() { wc -c <"$1" | tr -d ' '; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", b / 1e6 / s; else printf "inf" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
