#!/usr/bin/env bash
# The Ixo virtual machine against the interpreters of other languages on this
# machine: every program of bench/vm, written once per language with the same
# algorithm, is run by build-release/ixo and by each peer (node with
# --jitless, its interpreter alone). Times are whole processes, start-up
# included: the startup row shows that share. A ratio is the Ixo time over
# the peer's time, so below 1.00 Ixo is faster.
#
#   bench/vm.sh [program ...]     (default: every program, in the order below)
#
# Times are the best of IXO_BENCH_RUNS runs (default 5); a run that takes
# longer than IXO_BENCH_TIMEOUT seconds (default 600) fails. Every result is
# checked against the one expected below. A missing peer or a missing ixo is
# shown as "-", and so is a peer that has no program for a row (the reason is
# in the table `absent` below); a program that fails shows "fail", one that
# prints something else "wrong", and the reasons follow the table. The exit
# status is 1 when any program failed or printed a wrong result.
#
# Rows marked "memory" also get a second table: the peak resident set size of
# one more run of each command, as GNU time (/usr/bin/time -f %M) reports it.
# Without GNU time that table is left out, with a note.
#
# Rows marked "files" run in the scratch directory $work/lines, where the
# script first writes lines.txt (about 50 MB, kept for later runs and made
# again when this script is newer); each program copies it line by line to
# lines.out, which must then equal lines.txt and is removed.
: "${IXO_BENCH_RUNS:=5}"
source "$(dirname "$0")/common.sh"

# Program name, the one line it prints (white space at the end of a line is
# ignored: Ixo's print ends every value with a TAB), and "memory" for a row
# whose peak memory is measured too or "files" for one that runs in the
# scratch directory.
programs=(
  "startup|0"
  "fib|832040"
  "loop|10000000"
  "tables|1200000"
  "concat|7888896 k1000000v"
  "methods|1500000 500000"
  "hostcall|200000"
  "bintrees|262143 780972 131071|memory"
  "tasks|100000"
  "gsub|75000 node7=id42 with red=colour and 19=size;"
  "strfind|80000 60000"
  "format|6890003 10000.00"
  "lines|1000000|files"
)

# Programs that a peer does not have, and why: the file name, the reason.
absent=(
  "tasks.pl|core Perl has no coroutines (its threads are system threads, and coroutine modules are not in the core)"
)

# Peer column, file extension, options, and the command that finds the
# interpreter (python3 is resolved to the real executable, so that a version
# manager's wrapper script is not timed with it).
peers=(
  "python3|py||python3 -c 'import sys; print(sys.executable)'"
  "perl|pl||command -v perl"
  "tclsh|tcl||command -v tclsh"
  "node|js|--jitless|command -v node"
)

usage() {
  local names="" entry
  for entry in "${programs[@]}"; do names+=" ${entry%%|*}"; done
  echo "usage: bench/vm.sh [program ...]; programs:$names" >&2
  exit 1
}

selected=()
for name in "$@"; do
  found=""
  for entry in "${programs[@]}"; do
    [ "${entry%%|*}" = "$name" ] && found=$entry
  done
  [ -n "$found" ] || usage
  selected+=("$found")
done
[ ${#selected[@]} -gt 0 ] || selected=("${programs[@]}")

notes=()
failed=0

# The Ixo side: only an ixo built from this tree is timed, never one left
# over from an earlier build.
ixo=""
if buildTargets ixo; then
  ixo=$(cd "$build" && pwd)/ixo
else
  notes+=("ixo: not built, so its column is \"-\" (no ixo target in this tree, or the build failed: see $work/build.log)")
fi

# The peers: the interpreter of each one found, or "" for a missing one.
peerNames=() peerExtensions=() peerOptions=() peerPaths=()
versions=()
for entry in "${peers[@]}"; do
  IFS='|' read -r name extension options finder <<<"$entry"
  path=$(eval "$finder" 2>/dev/null || true)
  if [ -n "$path" ] && [ -x "$path" ]; then
    case $name in
      python3) version=$("$path" -c 'import platform; print(platform.python_version())') ;;
      perl) version=$("$path" -e 'printf "%vd", $^V') ;;
      tclsh) version=$(echo 'puts [info patchlevel]' | "$path") ;;
      node) version=$("$path" --version) ;;
    esac
    versions+=("$name $version${options:+ $options}")
  else
    path=""
    notes+=("$name: not found on this machine, so its column is \"-\"")
  fi
  peerNames+=("$name") peerExtensions+=("$extension") peerOptions+=("$options") peerPaths+=("$path")
done

# Times one program with one command. Prints the time, or "fail" or "wrong"
# with a note added to `notes` (the caller runs this in the current shell).
cell=""
timeProgram() {
  local label=$1 expected=$2 seconds got status=0
  shift 2
  seconds=$(tryBestTime "$work/vm.out" "$@") || status=$?
  if [ "$status" -ne 0 ]; then
    if [ "$status" -eq 124 ] && [ ${#limiter[@]} -gt 0 ]; then
      notes+=("$label: failed: took longer than $limit s")
    else
      notes+=("$label: failed with status $status: $(head -n 3 "$work/last.err" | paste -sd ' ')")
    fi
    failed=1
    cell=fail
    return
  fi
  got=$(sed 's/[[:space:]]*$//' "$work/vm.out")
  if [ "$got" != "$expected" ]; then
    notes+=("$label: printed \"$(head -c 200 <<<"$got" | paste -sd ' ')\", expected \"$expected\"")
    failed=1
    cell=wrong
    return
  fi
  cell=$seconds
}

# Measures the peak memory of one run of a command, in MB. Sets `cell` to it,
# or to "fail" with a note added to `notes`.
measureMemory() {
  local label=$1 kilobytes status=0
  shift
  rm -f "$work/memory.out"
  "${limiter[@]}" "$memoryTool" -f %M -o "$work/memory.out" "$@" \
    >/dev/null 2>"$work/last.err" || status=$?
  kilobytes=$(tail -n 1 "$work/memory.out" 2>/dev/null || true)
  if [ "$status" -ne 0 ] || ! [[ $kilobytes =~ ^[0-9]+$ ]]; then
    notes+=("$label: the run for its peak memory failed with status $status: $(head -n 3 "$work/last.err" | paste -sd ' ')")
    failed=1
    cell=fail
    return
  fi
  cell=$(megabytes $((kilobytes * 1024)))
}

isNumber() { [[ $1 =~ ^[0-9]+\.[0-9]+$ ]]; }

# The scratch directory of the "files" rows, and its input: 1,000,000 lines
# of 0 to 85 bytes of text after the line's number, every 1000th line empty.
scratch=$work/lines
linesInput=$scratch/lines.txt
linesOutput=$scratch/lines.out
makeLinesInput() {
  mkdir -p "$scratch"
  [ -s "$linesInput" ] && [ "$linesInput" -nt bench/vm.sh ] && return
  LC_ALL=C awk 'BEGIN {
    text = "the quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs, then sleep"
    for (i = 1; i <= 1000000; i++) {
      if (i % 1000 == 0) print ""; else print i " " substr(text, 1, i * 7 % 86)
    }
  }' >"$linesInput.new"
  mv "$linesInput.new" "$linesInput"
}

# Runs one command of the current row (`program`, `expected`, `memory`,
# `files`): sets `timeCell`, and `memoryCell` when the row's peak memory is
# measured and the timed runs succeeded ("-" otherwise). A "files" row runs
# in the scratch directory (through sh, for every command alike) and its
# output file must equal the input.
runCommand() {
  local label=$1
  shift
  if [ -n "$files" ]; then
    rm -f "$linesOutput"
    # shellcheck disable=SC2016 # expanded by that sh
    set -- sh -c 'cd "$0" && exec "$@"' "$scratch" "$@"
  fi
  timeProgram "$label" "$expected" "$@"
  timeCell=$cell memoryCell=-
  if [ -n "$files" ]; then
    if isNumber "$timeCell" && ! cmp -s "$linesInput" "$linesOutput"; then
      notes+=("$label: lines.out differs from lines.txt")
      failed=1
      timeCell=wrong
    fi
    rm -f "$linesOutput"
  fi
  if [ -n "$memory" ] && [ -n "$memoryTool" ] && isNumber "$timeCell"; then
    measureMemory "$label" "$@"
    memoryCell=$cell
  fi
}

# The reason why a peer has no program for a row, from `absent`, or "".
absentReason() {
  local entry
  for entry in "${absent[@]}"; do
    if [ "${entry%%|*}" = "$1" ]; then
      echo "${entry#*|}"
      return
    fi
  done
}

# One line of a table: the program, the Ixo cell, the peers' cells, then
# for every peer the Ixo cell over the peer's when both are numbers.
tableLine() {
  local program=$1 ixoCell=$2 value line
  shift 2
  line=$(printf '%-9s %8s' "$program" "$ixoCell")
  for value in "$@"; do line+=$(printf ' %8s' "$value"); done
  for value in "$@"; do
    if isNumber "$ixoCell" && isNumber "$value"; then
      line+=$(printf ' %9s' "$(ratio "$ixoCell" "$value")")
    else
      line+=$(printf ' %9s' -)
    fi
  done
  echo "$line"
}

# GNU time, if this machine has it, for the peak memory of the rows that ask.
memoryTool=""
memoryWanted=""
for entry in "${selected[@]}"; do
  IFS='|' read -r _ _ kind <<<"$entry"
  [ "$kind" = memory ] && memoryWanted=1
done
if [ -n "$memoryWanted" ]; then
  mkdir -p "$work"
  if [ -x /usr/bin/time ] && /usr/bin/time -f %M -o "$work/memory.out" true 2>/dev/null &&
    [[ $(tail -n 1 "$work/memory.out") =~ ^[0-9]+$ ]]; then
    memoryTool=/usr/bin/time
  else
    notes+=("peak memory: no GNU time (/usr/bin/time -f %M) on this machine, so that table is left out")
  fi
fi

echo "best of $runs runs, whole-process wall time in seconds; x NAME: Ixo time / NAME time"
if [ ${#versions[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${versions[@]}")
  echo "peers: ${list%, }"
fi
header=$(printf '%-9s %8s' program ixo)
for name in "${peerNames[@]}"; do header+=$(printf ' %8s' "$name"); done
for name in "${peerNames[@]}"; do header+=$(printf ' %9s' "x $name"); done
echo "$header"

# Absolute, for the rows that run in the scratch directory.
sources=$PWD/bench/vm
memoryLines=()
for entry in "${selected[@]}"; do
  IFS='|' read -r program expected kind <<<"$entry"
  memory="" files=""
  [ "$kind" = memory ] && memory=1
  if [ "$kind" = files ]; then
    files=1
    makeLinesInput
  fi
  ixoTime=- ixoMemory=-
  if [ -n "$ixo" ]; then
    runCommand "$program.ixo" "$ixo" "$sources/$program.ixo"
    ixoTime=$timeCell ixoMemory=$memoryCell
  fi
  times=() memories=()
  for ((p = 0; p < ${#peerNames[@]}; p++)); do
    file=$program.${peerExtensions[p]}
    timeCell=- memoryCell=-
    reason=$(absentReason "$file")
    if [ -n "$reason" ]; then
      notes+=("$file: $reason, so its cell is \"-\"")
    elif [ -n "${peerPaths[p]}" ]; then
      # The options are words without blanks, and none at all for most peers.
      # shellcheck disable=SC2086
      runCommand "$file" "${peerPaths[p]}" ${peerOptions[p]} "$sources/$file"
    fi
    times+=("$timeCell") memories+=("$memoryCell")
  done
  tableLine "$program" "$ixoTime" "${times[@]}"
  if [ -n "$memory" ] && [ -n "$memoryTool" ]; then
    memoryLines+=("$(tableLine "$program" "$ixoMemory" "${memories[@]}")")
  fi
done

if [ ${#memoryLines[@]} -gt 0 ]; then
  echo
  echo "peak resident set size of one run in MB (GNU time); x NAME: Ixo peak / NAME peak"
  echo "$header"
  for line in "${memoryLines[@]}"; do echo "$line"; done
fi

if [ ${#notes[@]} -gt 0 ]; then
  echo
  for note in "${notes[@]}"; do echo "$note"; done
fi
exit "$failed"
