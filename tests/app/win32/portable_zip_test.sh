#!/usr/bin/env bash
# The portable zip: exactly the two programs, README.md and LICENSE in one
# folder, and the window program in it the one just built.
#   portable_zip_test.sh ZIP FOLDER BUILT_VANTOREL_EXE
set -uo pipefail

zip=$1 folder=$2 built=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

if ! python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"; then
  echo "FAILED: $zip is not a readable zip"; exit 1
fi
listed=$(cd "$work" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "$folder/LICENSE" "$folder/README.md" "$folder/vantorel-cli.exe" "$folder/vantorel.exe" | sort)
if [ "$listed" != "$expected" ]; then
  echo "FAILED: the zip holds"; echo "$listed"; echo "expected"; echo "$expected"
  failures=$((failures + 1))
fi
cmp -s "$work/$folder/vantorel.exe" "$built" || { echo "FAILED: vantorel.exe is not the one built"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "$(basename "$zip"): $(tr '\n' ' ' <<<"$listed")"
exit "$failures"
