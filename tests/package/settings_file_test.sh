#!/usr/bin/env bash
# The settings-file helpers of scripts/run.sh: each case starts from a file
# (printf format; "-" for no file), runs one ini_get or ini_set and compares the
# printed value and status, or the whole file afterwards, byte for byte.
set -uo pipefail
source "$(dirname "$0")/../../scripts/settings_file.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

check_get() {
  local name=$1 content=$2 section=$3 key=$4 want_value=$5 want_status=$6 value status
  local file=$tmp/get.ini
  rm -f "$file"
  [ "$content" = - ] || printf "$content" >"$file"
  value=$(ini_get "$file" "$section" "$key")
  status=$?
  if [ "$value" != "$want_value" ] || [ "$status" != "$want_status" ]; then
    echo "FAIL get: $name: got '$value' (status $status), want '$want_value' (status $want_status)"
    failures=$((failures + 1))
  fi
}

check_set() {
  local name=$1 content=$2 section=$3 key=$4 value=$5 want=$6
  local file=$tmp/set.ini
  rm -f "$file"
  [ "$content" = - ] || printf "$content" >"$file"
  if ! ini_set "$file" "$section" "$key" "$value"; then
    echo "FAIL set: $name: ini_set failed"
    failures=$((failures + 1))
    return
  fi
  if ! cmp -s "$file" <(printf "$want"); then
    echo "FAIL set: $name:"
    echo "  got:  $(od -c "$file" | head -n 5)"
    echo "  want: $(printf "$want" | od -c | head -n 5)"
    failures=$((failures + 1))
  fi
}

S='Vantorel Ver1.2'

#         name                            file                                              section  key        value          status
check_get "key present"                   '[Vantorel Ver1.2]\r\nCommPort=3\r\n'             "$S"     CommPort   3              0
check_get "names in any case, blanks"     '[ vantorel ver1.2 ]\n  commport =  7 \n'         "$S"     CommPort   7              0
check_get "key absent"                    '[Vantorel Ver1.2]\r\nLIMIT=100\r\n'              "$S"     CommPort   ''             1
check_get "key in another section only"   '[Other]\nCommPort=3\n[Vantorel Ver1.2]\nA=1\n'   "$S"     CommPort   ''             1
check_get "empty value is present"        '[Vantorel Ver1.2]\nCommPort=\n'                  "$S"     CommPort   ''             0
check_get "first section counts"          '[Ports]\nCOM3=/a\n[Ports]\nCOM3=/b\n'            Ports    COM3       /a             0
check_get "commented key"                 '[Ports]\n;COM3=/a\n'                             Ports    COM3       ''             1
check_get "no file"                       -                                                 Ports    COM3       ''             1

#         name                            file                                              section  key       value   expected file
check_set "no file: new section, CRLF"    - \
  Ports COM3 /tmp/g '[Ports]\r\nCOM3=/tmp/g\r\n'
check_set "replace in place, keep CRLF"   '[Vantorel Ver1.2]\r\nCommPort=0\r\nLIMIT=9\r\n' \
  "$S" commport 3 '[Vantorel Ver1.2]\r\ncommport=3\r\nLIMIT=9\r\n'
check_set "append to section before blank" '[Vantorel Ver1.2]\nLIMIT=9\n\n[Ports]\nCOM1=/x\n' \
  "$S" CommPort 3 '[Vantorel Ver1.2]\nLIMIT=9\nCommPort=3\n\n[Ports]\nCOM1=/x\n'
check_set "new section after the rest"    '[Vantorel Ver1.2]\r\nLIMIT=9\r\n' \
  Ports COM3 /dev/ttyUSB0 '[Vantorel Ver1.2]\r\nLIMIT=9\r\n\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n'
check_set "LF file stays LF"              '[A]\nx=1\n' \
  Ports COM3 /p '[A]\nx=1\n\n[Ports]\nCOM3=/p\n'
check_set "other lines untouched"         '; note\r\n[Ports]\r\nCOM1 = /a \r\nCOM3=/old\r\nCOM4=/b\r\n' \
  Ports COM3 /new '; note\r\n[Ports]\r\nCOM1 = /a \r\nCOM3=/new\r\nCOM4=/b\r\n'
check_set "only the first section"        '[Ports]\nCOM1=/a\n[Ports]\nCOM3=/b\n' \
  Ports COM3 /c '[Ports]\nCOM1=/a\nCOM3=/c\n[Ports]\nCOM3=/b\n'
check_set "last line without ending"      '[Ports]\r\nCOM1=/a' \
  Ports COM3 /c '[Ports]\r\nCOM1=/a\nCOM3=/c\r\n'

# The file keeps its mode; a new one is readable by all, as the tool makes it.
file=$tmp/mode.ini
printf '[Ports]\n' >"$file"
chmod 0640 "$file"
ini_set "$file" Ports COM3 /x
[ "$(stat -c %a "$file")" = 640 ] || { echo "FAIL: mode $(stat -c %a "$file"), want 640"; failures=$((failures + 1)); }
rm -f "$file"
ini_set "$file" Ports COM3 /x
[ "$(stat -c %a "$file")" = 644 ] || { echo "FAIL: new file's mode $(stat -c %a "$file")"; failures=$((failures + 1)); }
# Nothing is left behind beside it.
[ "$(ls "$tmp")" = "$(printf 'mode.ini\nset.ini')" ] || { echo "FAIL: left over: $(ls "$tmp")"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "settings file helpers: all cases pass"
