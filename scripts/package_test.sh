#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), unpacks it into a temporary
# root with dpkg -x (nothing on the machine is installed or changed), checks its
# contents, runs lintian and the desktop validators on it, and starts the
# installed window on a private X server: closing it with はい must write the
# settings file into the user's folder and nowhere else, since the installed
# program's own folder is read-only.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

bash scripts/setup.sh
# VANTOREL_DEB names a package built already (to test it again without a build).
deb=${VANTOREL_DEB:-}
if [ -z "$deb" ]; then
  echo "=== package: build"
  deb=$(bash scripts/package.sh | tail -n 1)
fi
build=$(dirname "$deb")

tmp=$(mktemp -d /tmp/vantorel-package-test.XXXXXX)
root=$tmp/root
xvfb_pid=
main_shell=$BASHPID
cleanup() {
  # A subshell that ends (a background job killed) leaves the folder alone.
  [ "$BASHPID" = "$main_shell" ] || return 0
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# ---- Contents ----

echo "=== package: contents of $deb"
dpkg -c "$deb"
dpkg -x "$deb" "$root"
dpkg-deb -f "$deb" >"$tmp/control"

expected=(
  ./usr/bin/vantorel
  ./usr/bin/vantorel-cli
  ./usr/bin/vantorel-gyro-sim
  ./usr/share/applications/vantorel.desktop
  ./usr/share/doc/vantorel/README.md
  ./usr/share/doc/vantorel/changelog.Debian.gz
  ./usr/share/doc/vantorel/copyright
  ./usr/share/doc/vantorel/docs/window.png
  ./usr/share/doc/vantorel/manual-ja.html
  ./usr/share/doc/vantorel/manual-ja.md
  ./usr/share/doc/vantorel/manual.css
  ./usr/share/doc-base/vantorel-manual-ja
  ./usr/share/lintian/overrides/vantorel
  ./usr/share/man/man1/vantorel.1.gz
  ./usr/share/man/man1/vantorel-cli.1.gz
  ./usr/share/man/man1/vantorel-gyro-sim.1.gz
  ./usr/share/man/ja/man1/vantorel.1.gz
  ./usr/share/man/ja/man1/vantorel-cli.1.gz
  ./usr/share/man/ja/man1/vantorel-gyro-sim.1.gz
  ./usr/share/metainfo/org.vantorel.vantorel.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/vantorel.png")
done
# The manual's pictures, each one the manual shows.
for picture in $(grep -o '](pictures/[A-Za-z0-9_.-]*\.png)' docs/manual-ja.md | sed 's/^](//; s/)$//' | sort -u); do
  expected+=("./usr/share/doc/vantorel/$picture")
done
if diff <(printf '%s\n' "${expected[@]}" | sort) \
  <(dpkg -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort); then
  pass "the package holds exactly the expected files"
else
  fail "the package's files differ from the expected ones (< expected, > packaged)"
fi

for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  [ -x "$program" ] || fail "$name is not executable"
  gzip -t "$root/usr/share/man/man1/$name.1.gz" 2>/dev/null || fail "$name has no manual page"
  gzip -t "$root/usr/share/man/ja/man1/$name.1.gz" 2>/dev/null || fail "$name has no Japanese manual page"
  if file -b "$program" | grep -q "not stripped"; then fail "$name is not stripped"; fi
done

field() { sed -n "s/^$1: //p" "$tmp/control"; }
depends=$(field Depends)
for dependency in fonts-ipafont-gothic libqt6widgets6 libc6; do
  if grep -qE "(^|, )$dependency( |,|$)" <<<"$depends"; then
    pass "Depends names $dependency"
  else
    fail "Depends lacks $dependency: $depends"
  fi
done
[ "$(field Section)" = electronics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
version=$(field Version)
case $(basename "$deb") in
  "vantorel_${version}_amd64.deb") pass "file name carries version $version" ;;
  *) fail "file name $(basename "$deb") does not carry version $version" ;;
esac

zcat "$root/usr/share/doc/vantorel/changelog.Debian.gz" >"$tmp/changelog"
changelog_version=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "changelog's version $changelog_version is not $version"
grep -q "<release version=\"${version%-*}\"" "$root/usr/share/metainfo/org.vantorel.vantorel.metainfo.xml" ||
  fail "the AppStream data has no release ${version%-*}"

# The installed manual opens as Japanese and finds every picture it shows.
manual_html=$root/usr/share/doc/vantorel/manual-ja.html
grep -q '<html[^>]* lang="ja"' "$manual_html" || fail "the manual's HTML is not marked as Japanese"
shown_pictures=$(grep -o 'src="pictures/[^"]*"' "$manual_html" | sed 's/^src="//; s/"$//' | sort -u || true)
missing_pictures=0
for picture in $shown_pictures; do
  [ -f "$root/usr/share/doc/vantorel/$picture" ] || { fail "the manual shows $picture, which is not installed"; missing_pictures=1; }
done
if [ -z "$shown_pictures" ]; then
  fail "the installed manual shows no picture"
elif [ "$missing_pictures" -eq 0 ]; then
  pass "the installed manual finds its $(wc -w <<<"$shown_pictures") pictures"
fi

for icon in "$root"/usr/share/icons/hicolor/*/apps/vantorel.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  file -b "$icon" | grep -q "PNG image data, ${size/x/ x }," || fail "$icon is no ${size} PNG: $(file -b "$icon")"
done

# ---- lintian and the validators ----

echo "=== package: lintian"
set +e
lintian --display-info --pedantic --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1
lintian_status=$?
set -e
grep -v 'running with root privileges' "$tmp/lintian.log" || true
if [ "$lintian_status" = 0 ]; then
  pass "lintian: no error, no warning"
else
  fail "lintian reports errors or warnings (status $lintian_status)"
fi
if desktop-file-validate "$root/usr/share/applications/vantorel.desktop"; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate"
fi
if appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/org.vantorel.vantorel.metainfo.xml"; then
  pass "appstreamcli validate"
else
  fail "appstreamcli validate"
fi

# ---- The installed programs' command lines (no display needed) ----

installed=$root/usr/bin/vantorel
if bash tests/package/command_line_test.sh "$installed" "${version%-*}"; then
  pass "vantorel's command line"
else
  fail "vantorel's command line"
fi
if env -u DISPLAY "$root/usr/bin/vantorel-gyro-sim" --help | grep -q "^Usage: vantorel-gyro-sim"; then
  pass "vantorel-gyro-sim --help"
else
  fail "vantorel-gyro-sim --help"
fi

# ---- The installed window saves into the user's folder ----

echo "=== package: the installed window, its folder read-only"
chmod 0555 "$root/usr/bin"
# Root writes anywhere while it holds CAP_DAC_OVERRIDE; without it, the mode
# bits hold for root too, as they do for a user.
drop=()
if [ "$(id -u)" = 0 ]; then
  drop=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
fi
if "${drop[@]}" sh -c ': >"$1/probe"' sh "$root/usr/bin" 2>/dev/null; then
  fail "the installed bin folder is writable even so; the window test would prove nothing"
  exit 1
fi
# Root keeps its settings in root's own home whatever HOME says, so the
# window and the gyro it talks to run as an ordinary user that root plays,
# with the user's folders given to that user.
player=()
played=
if [ "$(id -u)" = 0 ]; then
  played=4321
  player=(setpriv --reuid="$played" --regid="$played" --clear-groups)
  chmod 0755 "$tmp"
fi
give_to_player() { if [ -n "$played" ]; then chown -R "$played:$played" "$@"; fi; }

fifo=$tmp/display-number
mkfifo "$fifo"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$fifo" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
read -r -t 30 display_number <"$fifo" || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; exit 1; }
export DISPLAY=:$display_number

# Waits (at most 30 s) for a visible window of the process with that exact
# title and prints its id.
window_of() {
  timeout 30 xdotool search --all --sync --onlyvisible --pid "$1" --name "^$2\$" | head -n 1
}
answer_with_enter() {
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers Return
}

# The READ button's middle, in the window's own coordinates (its fixed layout).
read_button=(57 195)

# One start and close: the user's folders under $1, XDG_CONFIG_HOME set or
# not ($2), the settings file expected at $3; with "read" as $4, a click on
# READ before the close, which must show the success box. The first box is the
# OFF notice, or the port's success box when the file names a port. Returns
# non-zero on failure.
start_and_close_with_yes() {
  local home=$1 config_home=$2 expected_file=$3 read_gyro=${4:-} log=$1/vantorel.log
  mkdir -p "$home/work" "$home/runtime"
  chmod 0700 "$home/runtime"
  give_to_player "$home"
  local environment=(HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"
    QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY" LANG=C.UTF-8 PATH="$PATH")
  if [ -n "$config_home" ]; then environment+=(XDG_CONFIG_HOME="$config_home"); fi

  (cd "$home/work" && exec env -i "${environment[@]}" "${player[@]}" "$installed") >"$log" 2>&1 &
  local app=$!
  local notice main question answer
  # The port step's box comes before the window.
  notice=$(window_of "$app" "情報") || { echo "no port notice" >&2; kill "$app"; return 1; }
  answer_with_enter "$notice"
  main=$(window_of "$app" "Vantorel Ver1\\.2") || { echo "no window" >&2; kill "$app"; return 1; }
  if [ "$read_gyro" = read ]; then
    xdotool mousemove --window "$main" "${read_button[@]}" click 1
    # 読込成功 comes in an information box, 通信失敗 in an error box.
    answer=$(window_of "$app" "(情報|エラー)") || { echo "no answer to READ" >&2; kill "$app"; return 1; }
    if [ "$(xdotool getwindowname "$answer")" != 情報 ]; then
      echo "READ failed: $(xdotool getwindowname "$answer")" >&2
      kill "$app"
      return 1
    fi
    answer_with_enter "$answer"
  fi
  python3 "$source_dir/tests/package/close_window.py" "$main"
  question=$(window_of "$app" "確認") || { echo "no closing question" >&2; kill "$app"; return 1; }
  answer_with_enter "$question"

  # The program ends once the file is written; an unwritable file would keep
  # it open with an error box instead.
  local status
  if ! timeout 20 tail --pid="$app" -s 0.1 -f /dev/null; then
    echo "the window did not end after はい (a second window titled Vantorel Ver1.2 is" \
      "the box of a settings file that cannot be written); open windows:" >&2
    local window
    for window in $(xdotool search --all --onlyvisible --pid "$app" --name . 2>/dev/null); do
      echo "  $(xdotool getwindowname "$window")" >&2
    done
    kill "$app"
    wait "$app" || true
    cat "$log" >&2
    return 1
  fi
  set +e
  wait "$app"
  status=$?
  set -e
  if [ "$status" != 0 ]; then
    echo "the window ended with status $status" >&2
    cat "$log" >&2
    return 1
  fi
  [ -f "$expected_file" ] || { echo "no settings file at $expected_file" >&2; return 1; }
}

# Every Selvarin.ini under the temporary folder, the unpacked root included.
settings_files() { find "$tmp" -name Selvarin.ini | sort; }
# Whether the settings file holds a line, whatever its line ends.
holds() { tr -d '\r' <"$1" | grep -qx -- "$2"; }

# XDG_CONFIG_HOME set: a fresh user, the file made with the defaults.
user=$tmp/user1
expected=$user/config/vantorel/Selvarin.ini
if start_and_close_with_yes "$user" "$user/config" "$expected"; then
  if [ "$(settings_files)" = "$expected" ] &&
    holds "$expected" '\[Vantorel Ver1.2\]' && holds "$expected" 'CommPort=0' &&
    holds "$expected" 'LIMIT=100' && [ -z "$(ls -A "$user/work")" ]; then
    pass "closed with はい: settings in \$XDG_CONFIG_HOME/vantorel/ and nowhere else"
  else
    fail "settings files after the close: $(settings_files | tr '\n' ' ')"
    cat "$expected" >&2
  fi
else
  fail "the installed window with XDG_CONFIG_HOME set"
fi

# XDG_CONFIG_HOME unset: ~/.config/vantorel/, and a file already there is
# read, its values and its [Ports] section kept.
user=$tmp/user2
expected=$user/.config/vantorel/Selvarin.ini
mkdir -p "$(dirname "$expected")"
printf '[Vantorel Ver1.2]\r\nCommPort=0\r\nLIMIT=150\r\nGAIN3=10\r\n[Ports]\r\nCOM5=/dev/null\r\n' >"$expected"
if start_and_close_with_yes "$user" "" "$expected"; then
  if [ "$(settings_files | grep -v "^$tmp/user1/")" = "$expected" ] &&
    holds "$expected" 'LIMIT=150' && holds "$expected" 'GAIN3=10' &&
    holds "$expected" 'COM5=/dev/null'; then
    pass "closed with はい: ~/.config/vantorel/Selvarin.ini read and written, nothing else"
  else
    fail "after the close with HOME only: $(settings_files | tr '\n' ' ')"
    cat "$expected" >&2
  fi
else
  fail "the installed window with XDG_CONFIG_HOME unset"
fi

# The installed window talks to the installed simulated gyro: the user's file
# names COM3 and maps it to the gyro; READ brings the gyro's values into the
# window, and the close stores them.
user=$tmp/user3
expected=$user/config/vantorel/Selvarin.ini
mkdir -p "$(dirname "$expected")"
give_to_player "$user"
# The user's own gyro: its terminal must be one the user may open.
gyro_link=$user/gyro
"${player[@]}" "$root/usr/bin/vantorel-gyro-sim" --link "$gyro_link" --unpaced \
  --data "5A 12 96 00 01 05 0A FF FF FF FF FF FF FF FF FF" >"$tmp/gyro.log" 2>&1 &
gyro_pid=$!
for _ in $(seq 300); do
  [ -L "$gyro_link" ] || ! kill -0 "$gyro_pid" 2>/dev/null && break
  sleep 0.1
done
if [ -L "$gyro_link" ]; then
  printf '[Vantorel Ver1.2]\nCommPort=3\n[Ports]\nCOM3=%s\n' "$gyro_link" >"$expected"
  if start_and_close_with_yes "$user" "$user/config" "$expected" read; then
    if holds "$expected" 'REVERSE=1' && holds "$expected" 'DIGITAL FILTER=1' &&
      holds "$expected" 'LIMIT=150' && holds "$expected" 'GAIN1=1' &&
      holds "$expected" 'GAIN2=5' && holds "$expected" 'GAIN3=10' && holds "$expected" 'CommPort=3'; then
      pass "READ from the simulated gyro: its values in the window and, after はい, in the file"
    else
      fail "the file after READ and はい does not hold the gyro's values:"
      cat "$expected" >&2
    fi
  else
    fail "the installed window against the simulated gyro"
  fi
else
  fail "the simulated gyro did not start: $(cat "$tmp/gyro.log")"
fi
kill "$gyro_pid" 2>/dev/null || true
wait "$gyro_pid" 2>/dev/null || true

echo "=== package: $failures failure(s)"
[ "$failures" = 0 ]
