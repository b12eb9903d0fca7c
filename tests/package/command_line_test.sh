#!/usr/bin/env bash
# The window program's command line, which answers without a display:
#   command_line_test.sh PATH/TO/vantorel VERSION
# --help and --version print to standard output with status 0 (1 when it
# cannot be written); an unknown option or an argument prints a Japanese
# message to standard error and ends with status 2 before any window system is
# touched.
set -uo pipefail
program=$1
version=$2
failures=0

# name | arguments | status | stream (out/err) | a line the stream must hold (grep -x)
cases=(
  "help|--help|0|out|使い方: vantorel \[オプション\]"
  "short help|-h|0|out|使い方: vantorel \[オプション\]"
  "version|--version|0|out|Vantorel Ver1\.2"
  "build version|-v|0|out|ビルド ${version//./\\.}"
  "unknown long option|--no-such-option|2|err|vantorel: 不明なオプションです: --no-such-option"
  "unknown short option|-x|2|err|vantorel: 不明なオプションです: -x"
  "argument|COM3|2|err|vantorel: 引数は受け付けません: COM3"
  "Qt option without its value|-platform|2|err|vantorel: コマンドラインが正しくありません .*"
  "usage hint|--bogus|2|err|使い方は vantorel --help で表示します。"
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for row in "${cases[@]}"; do
  IFS='|' read -r name arguments want_status stream want_line <<<"$row"
  # No display at all: these answers must not need one.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" $arguments >"$tmp/out" 2>"$tmp/err"
  status=$?
  other=$([ "$stream" = out ] && echo err || echo out)
  if [ "$status" != "$want_status" ] || ! grep -qx -- "$want_line" "$tmp/$stream" || [ -s "$tmp/$other" ]; then
    echo "FAIL: $name ($arguments): status $status, want $want_status"
    echo "  stdout: $(cat "$tmp/out")"
    echo "  stderr: $(cat "$tmp/err")"
    failures=$((failures + 1))
  fi
done

# Help that cannot be written is no success.
if [ -w /dev/full ]; then
  env -u DISPLAY "$program" --help >/dev/full 2>/dev/null
  status=$?
  if [ "$status" != 1 ]; then
    echo "FAIL: --help into a full output: status $status, want 1"
    failures=$((failures + 1))
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "command line: all ${#cases[@]} cases pass"
