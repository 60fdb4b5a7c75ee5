#!/usr/bin/env bash
# The input fields driven from outside: the installer runs the fields
# fixture (themed, then its native twin) with the debug log on; the
# positions of the controls come from its "GUI control" lines. The script
# types a name and a password, picks from the list, ticks the box and the
# third radio, goes on through the summary (whose link opens through a fake
# xdg-open) and the installation, and checks what the variables held and
# that the password is in no engine log.
# Run under tests/support/with-xvfb:
#   gui_blackbox_fields.sh INSTALLER FIXTURE_DIR
set -euo pipefail
installer=$1
fixture=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/gui_blackbox_fields.XXXXXX")
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "gui_blackbox_fields: $*" >&2
  cat "$work"/logs/*.log >&2 2>/dev/null || true
  exit 1
}

# A fake opener that records the URL it was given.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"

# The line "GUI control <id> <kind> <name> x y w h" of `kind` and `name`
# (the n-th, 1-based); prints "x y w h".
control() {
  local kind=$1 name=$2 nth=${3:-1}
  grep -h "GUI control [0-9]* $kind $name " "$work"/logs/*.log 2>/dev/null | tail -n +"$nth" | head -n 1 |
    sed -E 's/.*GUI control [0-9]+ [^ ]+ [^ ]+ (-?[0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+).*/\1 \2 \3 \4/'
}
# Clicks the middle of a control of the last page built.
click() {
  local geometry x y w h
  geometry=$(control "$@")
  [[ -n $geometry ]] || fail "no control $*"
  read -r x y w h <<<"$geometry"
  xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2))
  sleep 0.2
  xdotool click 1
  sleep 0.3
}
waitFor() {  # pattern in the debug log
  for _ in $(seq 1 150); do
    grep -qh "$1" "$work"/logs/*.log 2>/dev/null && return 0
    sleep 0.2
  done
  fail "timed out waiting for '$1'"
}

run() {  # themed|native
  local look=$1 tree="$work/tree-$1" target="$work/target-$1"
  rm -rf "$work/logs" "$work/opened"
  mkdir -p "$work/logs" "$target"
  cp -r "$fixture" "$tree"
  if [[ $look == native ]]; then
    # The twin without colour theme and skinned controls.
    sed -i '/<ColourTheme>/,/<\/ColourTheme>/d; /<UIConfiguration>/,/<\/UIConfiguration>/d' "$tree/zyndo_install.xml"
  fi
  PATH="$work/bin:$PATH" ZYNDO_INSTALLER_LOG_DIRECTORY="$work/logs" \
    "$installer" -fileTree="$tree" -debug=2 -VARIABLE_TARGETDIR="$target" >"$work/out" 2>"$work/err" &
  pid=$!
  window=$(timeout 60 xdotool search --sync --name "Zyndo Fields Setup" | head -n 1) || fail "no window"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  waitFor "GUI page 0 "
  local kindEdit=EditBoxField kindDrop=DropdownListField
  if [[ $look == themed ]]; then kindEdit=SpecialEditBoxField kindDrop=SpecialDropDownField; fi

  click "$kindEdit" NAME
  xdotool key ctrl+a
  xdotool type --delay 20 'Alice  '
  xdotool key Tab
  xdotool type --delay 20 's3cret '
  # Tab moves on to the list; Down picks the next entry without opening
  # the popup (a Return there would press the page's default button).
  xdotool key Tab
  sleep 0.2
  xdotool key Down
  sleep 0.3
  click CheckBoxField OPT
  click RadioButtonsField MODE 3
  click button Next
  waitFor "GUI page 1 "
  click TextWithLinksField LINK
  for _ in $(seq 1 50); do [[ -s $work/opened ]] && break; sleep 0.2; done
  grep -qx "https://zyndo.example/licence" "$work/opened" 2>/dev/null || fail "$look: the link opened nothing"
  click button Next
  # The progress page stays once the run has ended; its Next leads on.
  waitFor '"INSTALLER_STATE" changed to 0'
  for _ in $(seq 1 25); do
    grep -qh "GUI page 3 " "$work"/logs/*.log && break
    xdotool key --window "$window" Return 2>/dev/null || true
    sleep 0.2
  done
  waitFor "GUI page 3 "
  # Return ends the program: its window may be gone before the key's release.
  xdotool key --window "$window" Return 2>/dev/null || true
  set +e
  wait "$pid"
  local status=$?
  set -e
  pid=
  [[ -f $target/record.txt ]] || fail "$look: nothing installed (status $status)"
  printf 'NAME=Alice\nPASS=s3cret \nFLAVOUR=1\nOPT=1\nMODE=2\n' >"$work/expected"
  diff "$work/expected" "$target/record.txt" >&2 || fail "$look: the variables differ"
  if grep -rq "s3cret" "$work/logs" "$target"/*.log 2>/dev/null; then fail "$look: the password is in an engine log"; fi
}

run themed
run native
echo "gui_blackbox_fields: ok"
