#!/usr/bin/env bash
# Builds the Debian package build/package/vantorel_<version>_amd64.deb with
# Debian's own compiler and linker flags (hardening included) and prints its
# path on the last line.
#
#   bash scripts/package.sh
#   sudo apt install ./build/package/vantorel_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Build type None: the flags are Debian's alone, as a Debian build has them.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$PWD/packaging/strip.sh" \
  -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/vantorel_*.deb
(cd "$build" && cpack -G DEB) >&2
ls "$build"/vantorel_*_amd64.deb
