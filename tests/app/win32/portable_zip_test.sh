#!/usr/bin/env bash
# The portable zip: exactly the two programs, README.md and LICENSE in one
# folder, and the window program in it the one just built. Given the manual
# the build rendered, it is there too as 説明書.html, named in UTF-8 as
# Windows reads the name, and whole in itself: every picture and the
# stylesheet inside the file, none fetched from beside it.
#   portable_zip_test.sh ZIP FOLDER BUILT_VANTOREL_EXE [BUILT_MANUAL]
set -uo pipefail

zip=$1 folder=$2 built=$3 manual=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

if ! python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"; then
  echo "FAILED: $zip is not a readable zip"; exit 1
fi
listed=$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=("$folder/LICENSE" "$folder/README.md" "$folder/vantorel-cli.exe" "$folder/vantorel.exe")
[ -n "$manual" ] && expected+=("$folder/説明書.html")
expected=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$listed" != "$expected" ]; then
  echo "FAILED: the zip holds"; echo "$listed"; echo "expected"; echo "$expected"
  failures=$((failures + 1))
fi
cmp -s "$work/$folder/vantorel.exe" "$built" || { echo "FAILED: vantorel.exe is not the one built"; failures=$((failures + 1)); }

if [ -n "$manual" ]; then
  unpacked="$work/$folder/説明書.html"
  cmp -s "$unpacked" "$manual" || { echo "FAILED: 説明書.html is not the manual built"; failures=$((failures + 1)); }
  # Without the flag a Windows' zip folder reads the name in its own code page.
  if ! python3 - "$zip" <<'PY'
import sys, zipfile
names = {i.filename: i for i in zipfile.ZipFile(sys.argv[1]).infolist()}
manual = [i for n, i in names.items() if n.endswith("/説明書.html")]
sys.exit(0 if manual and manual[0].flag_bits & 0x800 else 1)
PY
  then
    echo "FAILED: 説明書.html is not named in UTF-8"; failures=$((failures + 1))
  fi
  if ! grep -q '<img src="data:image/png;base64,' "$unpacked"; then
    echo "FAILED: 説明書.html holds no picture"; failures=$((failures + 1))
  fi
  if grep -qE '<img src="[^d]|<link rel="stylesheet"|src="pictures/' "$unpacked"; then
    echo "FAILED: 説明書.html fetches something from beside it:"
    grep -oE '<img src="[^d][^"]*"|<link rel="stylesheet"[^>]*>' "$unpacked" | head -5
    failures=$((failures + 1))
  fi
  grep -qF 'シリアルポートをＯＦＦにしました' "$unpacked" || { echo "FAILED: 説明書.html is not the manual's text"; failures=$((failures + 1)); }
fi

[ "$failures" -eq 0 ] && echo "$(basename "$zip"): $(tr '\n' ' ' <<<"$listed")"
exit "$failures"
