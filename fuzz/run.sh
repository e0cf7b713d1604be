#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a fresh copy of its seed corpus.
#
#   fuzz/run.sh [seconds per target] [target...]
#
# Targets: compile, chunk, decompile, roundtrip, run (default: all); 60 seconds
# each by default. Set IXO_FUZZ_KEEP=1 to keep the grown corpus of an earlier run
# instead of starting from the seeds, and IXO_FUZZ_BUILD to choose the build
# directory (default build-fuzz). A crash, leak, time-out or memory blow-up
# leaves its input in <build>/artifacts/<target>/, the log beside it as
# <input>.log, and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(compile chunk decompile roundtrip run)
build=${IXO_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

compiler=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "fuzz/run.sh: clang++ is needed for the fuzz targets" >&2
  exit 1
fi

# -O1 keeps the build quick and the asserts on; the sanitizers do the rest.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DIXO_FUZZ=ON -DIXO_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  # The round trip starts from the source seeds.
  seeds=fuzz/corpus/$target
  [ "$target" = roundtrip ] && seeds=fuzz/corpus/compile
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  if [ "${IXO_FUZZ_KEEP:-0}" != 1 ]; then rm -rf "$corpus"; fi
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  case $target in
    compile | roundtrip)
      for example in examples/*.ixo; do
        [ -e "$example" ] && cp -n "$example" "$corpus/example-$(basename "$example")"
      done ;;
  esac
  dict=()
  case $target in
    compile | roundtrip | run) dict=(-dict=fuzz/ixo.dict) ;;
    *) dict=(-dict=fuzz/chunk.dict) ;;
  esac
  echo "== fuzz_$target: ${seconds}s on $(ls "$corpus" | wc -l) inputs (log: $log)"
  touch "$build/logs/$target.start"
  if "$build/fuzz/fuzz_$target" "$corpus" "${dict[@]}" -max_total_time="$seconds" \
      -timeout=20 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | sed 's/^/   /' || true
  else
    failed+=("$target")
    echo "   FAILED: fuzz_$target; the end of its log:"
    grep -vE '^#[0-9]+' "$log" | tail -n 40 | sed 's/^/   /'
    # The log goes beside each new input: a later run overwrites the log, and
    # a finding that depends on the heap layout may not replay.
    find "$artifacts" -type f ! -name '*.log' -newer "$build/logs/$target.start" | while read -r artifact; do
      cp "$log" "$artifact.log"
      echo "   artifact: $artifact (log: $artifact.log)"
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: failures in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: ${#targets[@]} targets ran ${seconds}s each without a finding"
