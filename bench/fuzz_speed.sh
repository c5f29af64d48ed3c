#!/usr/bin/env bash
# How fast each fuzz target runs: executions per second, and the time it takes
# to reach a number of executions (10 million unless told otherwise).
#
# Usage: bench/fuzz_speed.sh [--sanitizers] [--runs N] [--seconds S] [TARGET...]
#   --runs N      stop a target after N executions (default 10000000)
#   --seconds S   and after S seconds at most (default 600); a target stopped
#                 by the time shows the time that N executions would take
#   --sanitizers  time the targets as bench/run_fuzz.sh builds them, with
#                 AddressSanitizer and UndefinedBehaviorSanitizer (slower);
#                 by default they are built without, in build-fuzz-speed
#   TARGET        only these (default: every tests/fuzz/fuzz_*.cpp)
#
# Each target starts from a fresh copy of its seeds and runs on one core;
# properties still abort, so a run that finds something says so.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000000
seconds=600
sanitize=OFF
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --sanitizers) sanitize=ON; shift ;;
    -*) echo "usage: bench/fuzz_speed.sh [--sanitizers] [--runs N] [--seconds S] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

if [ "$sanitize" = ON ]; then build=build-fuzz; else build=build-fuzz-speed; fi
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFORT_FUZZ=ON -DQUILLFORT_TESTS=OFF \
  -DQUILLFORT_FUZZ_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1

status=0
lines=()
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  log="$work/$target.log"
  echo "== $target: up to $runs executions or ${seconds}s" >&2
  start=$(date +%s%N)
  result=0
  # GNU time, when present, gives the processor time too, which a busy
  # machine does not stretch as it does the wall time.
  timer=()
  if [ -x /usr/bin/time ]; then timer=(/usr/bin/time -f '%U %S' -o "$work/$target.cpu"); fi
  "${timer[@]}" "$build/tests/fuzz/$target" "$corpus" -runs="$runs" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" >"$log" 2>&1 || result=$?
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))  # ms
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  done_runs=${done_runs:-0}
  if [ "$result" -ne 0 ]; then
    status=1
    grep -E 'property failed|ERROR: |runtime error' "$log" | head -n 3 >&2 || true
  fi
  cpu=$(awk '{ print $1 + $2 }' "$work/$target.cpu" 2>/dev/null || echo 0)
  lines+=("$(awk -v t="$target" -v n="$done_runs" -v s="$elapsed" -v c="${cpu:-0}"  -v want="$runs" -v r="$result" 'BEGIN {
    s /= 1000
    rate = s > 0 ? n / s : 0
    to = rate > 0 ? want / rate : 0
    verb = (n >= want) ? "took" : "would take"
    found = (r != 0) ? ("  FOUND (exit " r ")") : ""
    cpu = (c > 0 && n > 0) ? sprintf("; processor: %.0f exec/s, %.1f min", n / c, want / (n / c) / 60) : ""
    printf "%-18s %11d executions  %7.1f s  %8.0f exec/s  %s %d: %6.1f min%s%s\n", t, n, s, rate,
           verb, want, to / 60, cpu, found
  }')")
done

echo
echo "== fuzz targets, sanitizers $sanitize, up to $runs executions or ${seconds}s each"
echo "   (wall time on one core; the processor time alone, when GNU time is there, is what a busy machine does not stretch)"
printf '%s\n' "${lines[@]}"
exit $status
