#!/usr/bin/env bash
# The installer's silent round trip under Wine: /S installs both programs and
# the papers into Program Files with the Start-menu entry; the uninstaller's
# /S removes them and the entry, and leaves the user's settings in
# %APPDATA%\Vantorel\.
# Given the manual the build rendered, it is installed as 説明書.html with a
# Start-menu entry of its own, and goes with the rest.
# The installed window is started and must show its first box (no settings
# file yet: the port is OFF), on the display with_display.sh gives. The
# programs installed are the ones shipped (stripped, see portable_zip_test.sh).
#   with_display.sh installer_test.sh WINE_WRAPPER WINEPREFIX INSTALLER SHIPPED_DIR [BUILT_MANUAL]
set -uo pipefail

wrapper=$1 prefix=$2 installer=$3 shipped=$4 manual=${5:-}
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

program_files="$prefix/drive_c/Program Files/Vantorel"
start_menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut="$start_menu/Vantorel ジャイロ設定.lnk"
manual_shortcut="$start_menu/Vantorel 説明書.lnk"
# Wine names the prefix's user after the Unix one.
settings_dir="$prefix/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/Vantorel"

# A silent installer returns when it is done.
"$wrapper" "$installer" /S || fail "the installer exited with $?"
for file in vantorel.exe vantorel-cli.exe README.md LICENSE uninstall.exe; do
  [ -f "$program_files/$file" ] || fail "not installed: $file"
done
cmp -s "$program_files/README.md" "$(dirname "$0")/../../../README.md" || fail "README.md differs"
for program in vantorel.exe vantorel-cli.exe; do
  cmp -s "$program_files/$program" "$shipped/$program" || fail "$program is not the one shipped"
done
[ -f "$shortcut" ] || fail "no Start-menu entry: $shortcut"
if [ -n "$manual" ]; then
  cmp -s "$program_files/説明書.html" "$manual" || fail "説明書.html is not the manual built"
  [ -f "$manual_shortcut" ] || fail "no Start-menu entry: $manual_shortcut"
  # The entry opens the installed manual: the link's item list names the
  # file in UTF-16 (its ANSI path has only question marks for the name).
  python3 -c 'import sys; sys.exit("説明書.html".encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
    "$manual_shortcut" 2>/dev/null || fail "the manual's entry does not name 説明書.html"
fi

# The installed program starts: its first box appears as an X window titled
# by the box's caption, 情報. xdotool waits for it.
if [ -n "${VANTOREL_WINE_DISPLAY:-}" ]; then
  "$wrapper" "$program_files/vantorel.exe" &
  window_pid=$!
  if ! DISPLAY=$VANTOREL_WINE_DISPLAY timeout 120 xdotool search --sync --name '^情報$' >/dev/null; then
    fail "the installed window did not show its first box"
  fi
  kill "$window_pid" 2>/dev/null
  wait "$window_pid" 2>/dev/null
  # Wine lets a program write into Program Files, so its settings went there.
  rm -f "$program_files/Selvarin.ini"
else
  fail "no display to start the installed window on"
fi

# What a user's window saved meanwhile.
mkdir -p "$settings_dir"
printf '[Vantorel Ver1.2]\r\nCommPort=9\r\n' >"$settings_dir/Selvarin.ini"

# _?= keeps the uninstaller in place, so that it has ended when it returns;
# it cannot then delete itself. NSIS takes the rest of the command line as
# the folder and does not recognise a quoted _?=, so the folder's two words
# go as two arguments, which Wine joins without quotes.
"$wrapper" "$program_files/uninstall.exe" /S '_?=C:\Program' 'Files\Vantorel' ||
  fail "the uninstaller exited with $?"
for file in vantorel.exe vantorel-cli.exe README.md LICENSE 説明書.html; do
  [ ! -e "$program_files/$file" ] || fail "left behind: $file"
done
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left behind"
[ ! -e "$manual_shortcut" ] || fail "the manual's Start-menu entry is left behind"
[ -f "$settings_dir/Selvarin.ini" ] || fail "the user's settings were removed"

rm -rf "$program_files" "$settings_dir"
[ "$failures" -eq 0 ] && echo "installer: silent install and uninstall under Wine passed"
exit "$failures"
