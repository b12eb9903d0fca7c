#!/usr/bin/env bash
# Sets everything up, builds the tool and starts it.
#
#   bash scripts/run.sh            against the simulated gyro, mapped as COM3
#   bash scripts/run.sh DEVICE     against a real serial device (/dev/ttyUSB0...), mapped as COM3
#
# The mapping goes into the [Ports] section of Selvarin.ini beside the
# executable; pick COM3 in the COMM list to use it. A mapping for COM3 that is
# already there is left alone unless DEVICE names another one.
set -euo pipefail
cd "$(dirname "$0")/.."

port=3
device=${1:-}
sim_link=${VANTOREL_SIM_LINK:-/tmp/vantorel-gyro-$(id -u)}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the window on (\$DISPLAY and \$WAYLAND_DISPLAY are empty)." >&2
  echo "Start it on a virtual one:  xvfb-run -a bash scripts/run.sh${device:+ $device}" >&2
  echo "or without any window:      QT_QPA_PLATFORM=offscreen bash scripts/run.sh${device:+ $device}" >&2
  exit 2
fi

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vantorel vantorel-gyro-sim

build=build/default
settings=$build/app/Selvarin.ini

# The device mapped to COMn in the [Ports] section, if any (keys match in any case).
mapped_device() {
  [ -f "$settings" ] || return 0
  awk -v key="com$1" '
    /^[ \t]*\[/ { section = tolower($0); gsub(/[ \t\r]/, "", section); next }
    section == "[ports]" {
      line = $0; sub(/\r$/, "", line)
      split(line, kv, "=")
      name = tolower(kv[1]); gsub(/[ \t]/, "", name)
      if (name == key) { sub(/^[^=]*=[ \t]*/, "", line); print line; exit }
    }' "$settings"
}

# Sets COMn=PATH in [Ports], replacing a mapping of COMn in place and keeping
# every other line; the tool itself never writes this section.
map_port() {
  local n=$1 path=$2 tmp
  tmp=$(mktemp "$settings.XXXXXX")
  if [ -f "$settings" ]; then cat "$settings"; fi | awk -v key="com$n" -v entry="COM$n=$path" '
    function flush() { if (in_ports && !done) { print entry; done = 1 } }
    /^[ \t]*\[/ {
      flush()
      section = tolower($0); gsub(/[ \t\r]/, "", section)
      in_ports = (section == "[ports]")
      print; next
    }
    in_ports {
      name = $0; sub(/=.*/, "", name); name = tolower(name); gsub(/[ \t\r]/, "", name)
      if (name == key) { if (!done) { print entry; done = 1 } next }
    }
    { print }
    END {
      flush()
      if (!done) { print "[Ports]"; print entry }
    }' >"$tmp"
  mv "$tmp" "$settings"
}

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

current=$(mapped_device "$port")
if [ -n "$device" ]; then
  if [ "$current" != "$device" ]; then
    [ -z "$current" ] || echo "COM$port was mapped to $current; now to $device."
    map_port "$port" "$device"
  fi
else
  "$build/sim/vantorel-gyro-sim" --link "$sim_link" &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -L "$sim_link" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "The simulated gyro did not start." >&2; exit 1; }
    sleep 0.1
  done
  if [ -z "$current" ]; then
    map_port "$port" "$sim_link"
  elif [ "$current" != "$sim_link" ]; then
    echo "COM$port stays mapped to $current (your mapping); the simulated gyro is at $sim_link." >&2
  fi
fi

echo "Pick COM$port in the COMM list to talk to $( [ -n "$device" ] && echo "$device" || echo "the simulated gyro")."
"$build/app/vantorel"
