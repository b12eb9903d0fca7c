#!/usr/bin/env bash
# Sets everything up and runs every suite: the normal build (all suites, the
# window's included, on Qt's offscreen platform) and the Debian package built
# from it (scripts/package_test.sh), then AddressSanitizer with
# UndefinedBehaviorSanitizer (all suites), ThreadSanitizer (the suites without
# Qt), the Windows build under Wine (the suites without Qt that build there),
# the browser build (the suites without a pseudo-terminal under Node, and the
# page in headless Chromium against the normal build's simulated gyro), every
# fuzz target for a minute (scripts/fuzz.sh), and last the static analysis
# (scripts/analyze.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
# Five builds of the same sources: ccache, with paths taken relative to the
# checkout, lets a second run (or a second clone) reuse what a first compiled.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD"
jobs=$(nproc)
passed=0
skipped=0
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT

# took WHAT SINCE: says how long WHAT took since SINCE (seconds since the epoch).
took() {
  echo "=== $1 in $(( $(date +%s) - $2 )) s"
}

# run_preset PRESET [CMAKE-ARGUMENT...]
run_preset() {
  local preset=$1 stage_start
  shift
  stage_start=$(date +%s)
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  took "${preset}: built" "$stage_start"
  echo "=== ${preset}: test"
  stage_start=$(date +%s)
  ctest --preset "$preset" -j "$jobs" --timeout 300 | tee "$ctest_log"
  took "${preset}: tested" "$stage_start"
  # CTest counts a skipped test among the passed ones; they are told apart here.
  local ran not_run
  ran=$(sed -n 's/.* 0 tests failed out of \([0-9]*\)$/\1/p' "$ctest_log")
  not_run=$(grep -c '(Skipped)$' "$ctest_log" || true)
  passed=$(( passed + ran - not_run ))
  skipped=$(( skipped + not_run ))
}

start=$(date +%s)
# The normal build is also the static analysis' g++ build with warnings as
# errors: one build of the whole tree instead of two.
run_preset default -DVANTOREL_WERROR=ON
stage_start=$(date +%s)
bash scripts/package_test.sh
took "package: checked" "$stage_start"
run_preset asan
run_preset tsan
# The manual's pictures for the Windows zip come from the normal build.
run_preset windows -DVANTOREL_HOST_DOCS="$PWD/build/default/docs"
# Debian's emscripten ships its libraries built (a frozen cache), so a first
# build compiles only our sources. The page's tests need the simulated gyro of
# the normal build.
NODE_PATH=/usr/share/nodejs run_preset web -DVANTOREL_TESTS=ON \
  -DVANTOREL_HOST_GYRO_SIM="$PWD/build/default/sim/vantorel-gyro-sim"
bash scripts/fuzz.sh 60  # says its own time
# clang-tidy over everything but tests/ (all of it takes about four minutes
# more on two cores) with the normal build's compile database, cppcheck over
# everything. Warnings as errors with g++ were the normal build's.
echo "=== static analysis"
stage_start=$(date +%s)
VANTOREL_TIDY_SCOPE=sources VANTOREL_TIDY_BUILD=build/default bash scripts/analyze.sh tidy cppcheck
took "static analysis passed" "$stage_start"
took "all suites passed" "$start"
echo "tests: ${passed} passed, 0 failed, ${skipped} skipped"
