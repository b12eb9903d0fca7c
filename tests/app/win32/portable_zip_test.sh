#!/usr/bin/env bash
# The portable zip: exactly the two programs, README.md and LICENSE in one
# folder, the programs in it the ones shipped: stripped of their debugging
# data, each with a GNU debuglink to its symbols file, which the symbols zip
# beside it holds (and nothing else). Given the manual the build rendered, it
# is there too as 説明書.html, named in UTF-8 as Windows reads the name, and
# whole in itself: every picture and the stylesheet inside the file, none
# fetched from beside it.
#   portable_zip_test.sh OBJDUMP ZIP FOLDER SHIPPED_DIR SYMBOLS_ZIP [BUILT_MANUAL]
set -uo pipefail

objdump=$1 zip=$2 folder=$3 shipped=$4 symbols_zip=$5 manual=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
programs=(vantorel.exe vantorel-cli.exe)

unpack() {
  mkdir -p "$2"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"
}

# listed DIR: the files under DIR, sorted.
listed() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

unpack "$zip" "$work/zip" || { echo "FAILED: $zip is not a readable zip"; exit 1; }
unpack "$symbols_zip" "$work/symbols" || { echo "FAILED: $symbols_zip is not a readable zip"; exit 1; }

expected=("$folder/LICENSE" "$folder/README.md" "$folder/vantorel-cli.exe" "$folder/vantorel.exe")
[ -n "$manual" ] && expected+=("$folder/説明書.html")
expected=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$(listed "$work/zip")" != "$expected" ]; then
  echo "FAILED: the zip holds"; listed "$work/zip"; echo "expected"; echo "$expected"
  failures=$((failures + 1))
fi
symbols_folder=$(basename "$symbols_zip" .zip)
expected_symbols=$(printf '%s\n' "${programs[@]/#/$symbols_folder/}" | sed 's/$/.debug/' | LC_ALL=C sort)
if [ "$(listed "$work/symbols")" != "$expected_symbols" ]; then
  echo "FAILED: the symbols zip holds"; listed "$work/symbols"; echo "expected"; echo "$expected_symbols"
  failures=$((failures + 1))
fi

for program in "${programs[@]}"; do
  unpacked="$work/zip/$folder/$program"
  symbols="$work/symbols/$symbols_folder/$program.debug"
  cmp -s "$unpacked" "$shipped/$program" || { echo "FAILED: $program is not the one shipped"; failures=$((failures + 1)); }
  sections=$("$objdump" -h "$unpacked") || { echo "FAILED: objdump could not read $program"; failures=$((failures + 1)); continue; }
  if grep -qE '[[:space:]]\.debug_' <<<"$sections"; then
    echo "FAILED: $program carries its debugging data:"; grep -E '[[:space:]]\.debug_' <<<"$sections" | head -3
    failures=$((failures + 1))
  fi
  if ! "$objdump" -h "$symbols" 2>/dev/null | grep -qE '[[:space:]]\.debug_info[[:space:]]'; then
    echo "FAILED: $program.debug holds no debugging data"; failures=$((failures + 1))
  fi
  # The debuglink names the symbols file and the CRC-32 of its bytes.
  if ! "$objdump" -s -j .gnu_debuglink "$unpacked" 2>/dev/null | python3 -c '
import re, sys, zlib
name, symbols = sys.argv[1], sys.argv[2]
data = bytes.fromhex("".join(m.group(1).replace(" ", "") for m in
                             re.finditer(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?)+)", sys.stdin.read(), re.M)))
end = data.find(b"\0")
crc_at = (end + 4) // 4 * 4
ok = data[:end] == name.encode() and \
     int.from_bytes(data[crc_at:crc_at + 4], "little") == zlib.crc32(open(symbols, "rb").read())
sys.exit(0 if ok else 1)' "$program.debug" "$symbols"; then
    echo "FAILED: $program has no debuglink to the $program.debug in the symbols zip"
    failures=$((failures + 1))
  fi
done

if [ -n "$manual" ]; then
  unpacked="$work/zip/$folder/説明書.html"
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

[ "$failures" -eq 0 ] && echo "$(basename "$zip"): $(listed "$work/zip" | tr '\n' ' ')"
exit "$failures"
