#!/usr/bin/env bash
# vantorel.exe is handed around alone: a GUI program (no console window) whose
# imports are all DLLs every Windows has. A runtime DLL of the compiler's
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) would make it
# fail to start on a machine without them.
#   imports_test.sh OBJDUMP PROGRAM.exe
set -uo pipefail

objdump=$1 program=$2
headers=$("$objdump" -p "$program") || { echo "FAILED: objdump could not read $program"; exit 1; }
failures=0

if ! grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers"; then
  echo "FAILED: not a GUI program:"; grep '^Subsystem' <<<"$headers"
  failures=$((failures + 1))
fi

system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|msvcrt|ole32|oleaut32|oleacc|uxtheme|imm32|version|winmm|ws2_32|setupapi|shlwapi|api-ms-win-.*)\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || { echo "FAILED: no imports found"; failures=$((failures + 1)); }
while read -r dll; do
  [ -n "$dll" ] || continue
  if ! grep -qiE "$system_dlls" <<<"$dll"; then
    echo "FAILED: imports $dll, which is not a system DLL"
    failures=$((failures + 1))
  fi
done <<<"$imports"

[ "$failures" -eq 0 ] && echo "$(basename "$program"): a GUI program importing only $(tr '\n' ' ' <<<"$imports")"
exit "$failures"
