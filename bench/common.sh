# Shared by the benchmark scripts: a Release build of the tools and the
# source generator, and a timer. Sourced, not run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${IXO_BENCH_BUILD:-build-release}
work=$build/bench
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

buildTools() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIXO_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$jobs" --target "$@" >/dev/null
  mkdir -p "$work"
  if [ ! -x "$work/gen_source" ] || [ bench/gen_source.cpp -nt "$work/gen_source" ]; then
    "${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra bench/gen_source.cpp -o "$work/gen_source"
  fi
}

# Seconds (with milliseconds) of the fastest of `runs` runs of a command;
# its standard output is thrown away. A failing command stops the script.
runs=${IXO_BENCH_RUNS:-3}
bestTime() {
  local best="" i start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    if ! "$@" >/dev/null 2>"$work/last.err"; then
      echo "bench: command failed: $*" >&2
      head -n 5 "$work/last.err" >&2
      exit 1
    fi
    end=$(date +%s%N)
    elapsed=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v ms="$best" 'BEGIN { printf "%.3f", ms / 1000 }'
}

fileSize() { wc -c <"$1" | tr -d ' '; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", b / 1e6 / s; else printf "inf" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
