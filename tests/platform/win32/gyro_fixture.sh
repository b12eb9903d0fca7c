#!/usr/bin/env bash
# Starts or stops the simulated gyro (the Linux program) for the Win32 driver
# suite: its pseudo-terminal becomes COM9 of the Wine prefix, where the suite
# running under Wine opens it as \\.\COM9.
#   gyro_fixture.sh start SIMULATOR WINEPREFIX
#   gyro_fixture.sh stop WINEPREFIX
set -euo pipefail

action=$1
case "$action" in
  start)
    sim=$2 prefix=$3
    mkdir -p "$prefix/dosdevices"
    state="$prefix/gyro"
    mkdir -p "$state"
    if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then
      kill "$(cat "$state/pid")"
    fi
    rm -f "$prefix/dosdevices/com9" "$prefix/modem-lines.log"
    # Paced at 1200 bit/s as the gyro is; its output into a file, so that
    # CTest does not wait for it. The byte log tells a test every byte that
    # crossed the line, as it crosses.
    : >"$state/bytes.log"
    setsid "$sim" --link "$prefix/dosdevices/com9" --rate 1200 --verbose \
      --log-bytes "$state/bytes.log" >"$state/output.log" 2>&1 </dev/null &
    echo $! >"$state/pid"
    for _ in $(seq 100); do
      if [ -L "$prefix/dosdevices/com9" ]; then
        # The windows' own prefix (see wine-run.sh) reaches the same gyro.
        mkdir -p "$prefix-windows/dosdevices"
        ln -sfn "$(readlink "$prefix/dosdevices/com9")" "$prefix-windows/dosdevices/com9"
        exit 0
      fi
      kill -0 "$(cat "$state/pid")" 2>/dev/null || break
      sleep 0.05
    done
    echo "the simulated gyro did not come up:" >&2
    cat "$state/output.log" >&2
    exit 1
    ;;
  stop)
    prefix=$2
    state="$prefix/gyro"
    if [ -f "$state/pid" ]; then
      pid=$(cat "$state/pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      rm -f "$state/pid"
    fi
    ;;
  *)
    echo "usage: $0 start SIMULATOR WINEPREFIX | stop WINEPREFIX" >&2
    exit 2
    ;;
esac
