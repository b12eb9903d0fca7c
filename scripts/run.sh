#!/usr/bin/env bash
# Sets everything up, builds the tool and starts it; without a device argument
# against the simulated gyro.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "The window arrives with the main-window work; the build is ready in build/default."
