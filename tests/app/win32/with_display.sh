#!/usr/bin/env bash
# Runs a command (a Windows window's test under Wine, through the emulator
# wrapper) with an X display of its own: an Xvfb that lives as long as the
# command. Wine draws its windows there; nothing reaches the user's screen.
#   with_display.sh COMMAND [ARG...]
set -uo pipefail

# Xvfb writes its display number once it accepts connections: reading that
# line is the wait for it.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null; }
xvfb_pid=$XVFB_PID
if ! read -r -u "${XVFB[0]}" display; then
  echo "with_display.sh: Xvfb did not start" >&2
  exit 1
fi
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT

VANTOREL_WINE_DISPLAY=":$display" "$@"
