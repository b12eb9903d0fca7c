#!/usr/bin/env bash
# Static analysis; any finding fails the run.
#   werror-gcc    the whole build (window, tests, benchmarks) with g++ and -Werror
#   werror-clang  the same with clang++
#   tidy          clang-tidy (.clang-tidy, tests/.clang-tidy) over the project's
#                 .cpp files and the headers they include; clang's own -Wall
#                 -Wextra warnings come out here too
#   cppcheck      cppcheck over the same files
#
#   bash scripts/analyze.sh                 every step
#   bash scripts/analyze.sh tidy cppcheck   only the steps named
#
# VANTOREL_TIDY_SCOPE=sources leaves tests/ out of clang-tidy, its slowest part.
# VANTOREL_TIDY_BUILD names a g++ build already configured and built with
# warnings as errors (the test run's normal build), whose compile database
# clang-tidy then uses instead of configuring build/analyze-gcc.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
scope=${VANTOREL_TIDY_SCOPE:-all}
gcc_build=build/analyze-gcc
clang_build=build/analyze-clang
steps=("$@")
if [ ${#steps[@]} -eq 0 ]; then steps=(werror-gcc werror-clang tidy cppcheck); fi

# RelWithDebInfo, as the default preset builds: g++ warns of some things only
# when it optimises.
configure() {
  local dir=$1 compiler=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$compiler" -DVANTOREL_WERROR=ON -DVANTOREL_GUI=ON \
    -DVANTOREL_TESTS=ON -DVANTOREL_BENCH=ON >/dev/null
}

build_with_werror() {
  local dir=$1 compiler=$2
  echo "=== werror ($compiler) in $dir"
  configure "$dir" "$compiler"
  cmake --build "$dir" -j "$jobs"
}

# The project's own sources. The fuzz targets are in no build here; clang-tidy
# gives them the flags of their nearest neighbour in the compile database. The
# Windows backend is compiled, with warnings as errors, by the windows build,
# and the browser's backend (web/ folders, emscripten's headers) by the web build.
project_sources() {
  local dirs=(app cli link comm runtime settings platform sim bench packaging docs)
  if [ "$1" != sources ]; then dirs+=(tests); fi
  find "${dirs[@]}" -name '*.cpp' -not -path '*/win32/*' -not -path '*/web/*' | sort
}

# One file per run, its findings printed together; fails if it had any.
tidy_one() {
  local log
  log=$(clang-tidy -p "$1" --quiet "$2" 2>&1) && return 0
  printf '%s\n' "$log" | grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' >&2
  return 1
}

run_tidy() {
  echo "=== clang-tidy ($scope) on $jobs jobs"
  # The g++ build's compile database; the window's sources include what moc and
  # uic make, so those generated files must exist first.
  local database=${VANTOREL_TIDY_BUILD:-$gcc_build}
  if [ -z "${VANTOREL_TIDY_BUILD:-}" ]; then
    configure "$gcc_build" g++
    local autogen
    mapfile -t autogen < <(ninja -C "$gcc_build" -t targets all |
      sed -n 's/^\([A-Za-z0-9_]*_autogen\): phony$/\1/p')
    cmake --build "$gcc_build" -j "$jobs" --target "${autogen[@]}" >/dev/null
  fi
  export -f tidy_one
  if project_sources "$scope" | xargs -P "$jobs" -I{} bash -c 'tidy_one "$1" "$2"' _ "$database" {}; then
    echo "clang-tidy: no findings"
  else
    echo "clang-tidy: findings above" >&2
    return 1
  fi
}

# Only the project's include paths: Qt, GoogleTest and POSIX come from
# cppcheck's own descriptions of them, which keeps their headers out of the
# findings and the run short.
run_cppcheck() {
  echo "=== cppcheck"
  local sources
  mapfile -t sources < <(project_sources all)
  cppcheck --std=c++20 --language=c++ -I . -I tests \
    --library=posix --library=qt --library=googletest \
    --enable=warning,performance,portability --inline-suppr \
    --error-exitcode=1 --quiet -j "$jobs" "${sources[@]}"
  echo "cppcheck: no findings"
}

for step in "${steps[@]}"; do
  start=$(date +%s)
  case $step in
    werror-gcc) build_with_werror "$gcc_build" g++ ;;
    werror-clang) build_with_werror "$clang_build" clang++ ;;
    tidy) run_tidy ;;
    cppcheck) run_cppcheck ;;
    *)
      echo "Unknown step: $step (werror-gcc, werror-clang, tidy, cppcheck)" >&2
      exit 2
      ;;
  esac
  echo "=== $step took $(($(date +%s) - start)) s"
done
