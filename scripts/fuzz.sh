#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each for the given
# number of seconds (default 60) on a temporary copy of its starting corpus in
# tests/fuzz/corpus/<target>/; nothing is written into the source tree. Prints
# the executions each target did and fails when a target finds a crash, a hang
# or a leak; the input that did it is kept and its path printed.
#
# Each target runs as one process per core, side by side on one corpus (each
# takes up what the others add to it). Each process is kept on its own core
# and in batch scheduling: a thread it wakes then runs when the waking thread
# waits, instead of preempting it, so fuzz_exchange's hand-offs between the
# component's threads cost a few context switches per input, not twenty. The
# threads running truly side by side is what the sanitizer test suites do.
#
#   bash scripts/fuzz.sh            # 60 s per target
#   bash scripts/fuzz.sh 3600       # an hour per target
#   FUZZ_TARGETS="fuzz_exchange" bash scripts/fuzz.sh 600   # one target only
#   FUZZ_WORKERS=1 bash scripts/fuzz.sh                     # one process per target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi

# The cores this script may use, one worker on each (FUZZ_WORKERS lowers that).
allowed_cores() {
  local list range
  list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for range in ${list//,/ }; do
    if [[ "$range" == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
  done
}
mapfile -t cores < <(allowed_cores)
workers=${FUZZ_WORKERS:-${#cores[@]}}
if ! [[ "$workers" =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_WORKERS must be a whole number above 0" >&2
  exit 2
fi
if [ "$workers" -gt "${#cores[@]}" ]; then workers=${#cores[@]}; fi

bash scripts/setup.sh

start=$(date +%s)
echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
echo "=== fuzz: built in $(( $(date +%s) - start )) s"

bin_dir=build/fuzz/tests/fuzz
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in tests/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-fuzz.XXXXXX")
keep_work=0
cleanup() {
  if [ "$keep_work" -eq 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# Runs one worker on the given core; without the rights to pin or to choose
# the scheduling (some containers), it runs as the system places it.
run_worker() {
  local core=$1
  shift
  if taskset -c "$core" chrt -b 0 true 2>/dev/null; then
    taskset -c "$core" chrt -b 0 "$@"
  else
    "$@"
  fi
}

# Sums one statistic of libFuzzer's final report over the workers' logs.
sum_stat() {
  local name=$1
  shift
  sed -n "s/^stat::$name: *//p" "$@" | awk '{ total += $1; seen = 1 } END { if (seen) print total; else print "?" }'
}

failed=()
for target in "${targets[@]}"; do
  corpus="$work/$target/corpus"
  mkdir -p "$corpus" "$work/$target/artifacts"
  if [ -d "tests/fuzz/corpus/$target" ]; then
    cp -R "tests/fuzz/corpus/$target/." "$corpus/"
  fi
  echo "=== fuzz: $target for ${seconds} s, $workers worker(s)"
  pids=()
  logs=()
  for ((w = 0; w < workers; w++)); do
    log="$work/$target/log.$w"
    logs+=("$log")
    (cd "$work/$target" &&
      run_worker "${cores[$w]}" "$OLDPWD/$bin_dir/$target" "$corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/") >"$log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
  done
  executions=$(sum_stat number_of_executed_units "${logs[@]}")
  rate=$(sum_stat average_exec_per_sec "${logs[@]}")
  echo "$target: $executions executions ($rate/s), corpus now $(find "$corpus" -type f | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    keep_work=1
    echo "$target FAILED (exit $status); logs: ${logs[*]}"
    grep -hE "ERROR|SUMMARY|fuzz_[a-z_]+:|Test unit written" "${logs[@]}" | head -n 20 || true
  fi
done

echo "=== fuzz: done in $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs kept under $work)" >&2
  exit 1
fi
