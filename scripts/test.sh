#!/usr/bin/env bash
# Sets everything up and runs every suite: the normal build (all suites, the
# window's included, on Qt's offscreen platform), then AddressSanitizer with
# UndefinedBehaviorSanitizer (all suites) and ThreadSanitizer (the suites
# without Qt), and last every fuzz target for a minute (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j "$jobs" --timeout 300
}

start=$(date +%s)
run_preset default
run_preset asan
run_preset tsan
bash scripts/fuzz.sh 60
echo "=== all suites passed in $(( $(date +%s) - start )) s"
