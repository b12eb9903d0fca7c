#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each for the given
# number of seconds (default 60) on a temporary copy of its starting corpus in
# tests/fuzz/corpus/<target>/; nothing is written into the source tree. Prints
# the executions each target did and fails when a target finds a crash, a hang
# or a leak; the input that did it is kept and its path printed.
#
#   bash scripts/fuzz.sh            # 60 s per target
#   bash scripts/fuzz.sh 3600       # an hour per target
#   FUZZ_TARGETS="fuzz_exchange" bash scripts/fuzz.sh 600   # one target only
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi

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

failed=()
for target in "${targets[@]}"; do
  corpus="$work/$target/corpus"
  mkdir -p "$corpus" "$work/$target/artifacts"
  if [ -d "tests/fuzz/corpus/$target" ]; then
    cp -R "tests/fuzz/corpus/$target/." "$corpus/"
  fi
  log="$work/$target/log"
  echo "=== fuzz: $target for ${seconds} s"
  status=0
  (cd "$work/$target" &&
    "$OLDPWD/$bin_dir/$target" "$corpus" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/") >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  echo "$target: ${executions:-?} executions (${rate:-?}/s), corpus now $(find "$corpus" -type f | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    keep_work=1
    echo "$target FAILED (exit $status); log: $log"
    grep -E "ERROR|SUMMARY|fuzz_[a-z_]+:|Test unit written" "$log" | head -n 20 || true
  fi
done

echo "=== fuzz: done in $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs kept under $work)" >&2
  exit 1
fi
