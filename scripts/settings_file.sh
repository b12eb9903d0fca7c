# Reads and sets single keys of the tool's settings file (an INI file) from a
# shell script, the way the tool itself reads it: section and key names match
# in any case, blanks around them and around the value do not count, the first
# section of a name is the one that counts. Setting a key replaces its line in
# place or adds it at the end of its section (the section at the end of the
# file when there is none); every other line stays as it was, and new lines
# take the file's own line ending (CRLF unless LF-only lines are the more).
#
#   source scripts/settings_file.sh
#   ini_get FILE SECTION KEY          prints the value; status 1 when the key is absent
#   ini_set FILE SECTION KEY VALUE    replaces FILE atomically

# Shared by both: `name` and `value` of a key line, `header` of a section line.
_ini_awk_common='
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  function parse(raw) {
    line = raw; sub(/\r$/, "", line)
    kind = "other"
    if (line ~ /^[ \t]*\[/) {
      header = line; sub(/^[ \t]*\[/, "", header); sub(/\].*$/, "", header)
      header = tolower(trim(header)); kind = "section"
    } else if (line !~ /^[ \t]*;/ && index(line, "=") > 0) {
      name = tolower(trim(substr(line, 1, index(line, "=") - 1)))
      value = trim(substr(line, index(line, "=") + 1)); kind = "key"
    } else if (trim(line) == "") {
      kind = "blank"
    }
  }
'

_ini_lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }

ini_get() {
  local file=$1 section key
  section=$(_ini_lower "$2")
  key=$(_ini_lower "$3")
  [ -f "$file" ] || return 1
  awk -v want_section="$section" -v want_key="$key" "$_ini_awk_common"'
    { parse($0) }
    kind == "section" { if (in_section) exit; in_section = (header == want_section); next }
    in_section && kind == "key" && name == want_key { print value; found = 1; exit }
    END { exit !found }' "$file"
}

ini_set() {
  local file=$1 section=$2 key=$3 value=$4 tmp
  tmp=$(mktemp "$file.XXXXXX")
  # Read twice: the first pass counts the line endings.
  local input=$file
  [ -f "$file" ] || input=/dev/null
  if awk -v want_section="$(_ini_lower "$section")" -v want_key="$(_ini_lower "$key")" \
    -v section="$section" -v entry="$key=$value" "$_ini_awk_common"'
    FNR == NR { if ($0 ~ /\r$/) crlf++; else lf++; next }
    function emit(text) {
      if (!eol_known) { eol = (lf > crlf) ? "" : "\r"; eol_known = 1 }
      print text eol
    }
    function flush_blanks() { printf "%s", blanks; blanks = "" }
    # The new key goes after the section'"'"'s last line, before the blank lines
    # that keep it apart from the next one.
    function close_section() { if (in_section && !done) { emit(entry); done = 1 } flush_blanks() }
    { parse($0) }
    kind == "section" {
      close_section()
      in_section = (header == want_section && !seen); if (in_section) seen = 1
      print; next
    }
    in_section && kind == "blank" { blanks = blanks $0 "\n"; next }
    { flush_blanks() }
    in_section && kind == "key" && name == want_key { if (!done) { emit(entry); done = 1 } next }
    { print }
    END {
      close_section()
      if (!done) {
        if (FNR > 0 && kind != "blank") emit("")
        emit("[" section "]"); emit(entry)
      }
    }' "$input" "$input" >"$tmp"; then
    if [ -f "$file" ]; then chmod --reference="$file" "$tmp"; else chmod 0644 "$tmp"; fi
    mv "$tmp" "$file"
  else
    rm -f "$tmp"
    return 1
  fi
}
