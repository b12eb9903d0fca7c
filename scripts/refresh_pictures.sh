#!/usr/bin/env bash
# Draws the manual's pictures from the program (as every build does) and copies
# the window's into docs/window.png, the README's picture. Run it after a change
# of the window's look; the test manual.pictures fails until then.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vantorel-manual -j "$(nproc)"
cp build/default/docs/pictures/window.png docs/window.png
echo "docs/window.png refreshed; the manual's pictures are in build/default/docs/pictures/"
