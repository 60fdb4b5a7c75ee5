#!/usr/bin/env bash
# The input fields driven from outside: the installer runs the fields
# fixture (themed, then its native twin) with the debug log on; the
# positions of the controls come from its "GUI control" lines. The script
# opens the directory chooser and escapes it, types a name and a password,
# picks from the list, ticks the box and the third radio; a name emptied
# disables Next (the page state becomes 4 and a click on Next stays on the
# page). It goes on through the summary (whose link opens through a fake
# xdg-open) and the installation, whose run action writes the variables into
# record.txt; the password must be in no engine log or file other than that
# record.
# Run under tests/support/with-xvfb:
#   gui_blackbox_fields.sh INSTALLER FIXTURE_DIR
set -euo pipefail
installer=$1
fixture=$2
name=gui_blackbox_fields
source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

# A fake opener that records the URL it was given.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# Waits up to 5 s for no window titled `title`, pressing Escape in it.
close_window() {
  local title=$1 window
  for _ in $(seq 1 25); do
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [[ -z $window ]] && return 0
    key_to "$window" Escape
    sleep 0.2
  done
  fail "the window \"$title\" stays open"
}

# Waits until the page is valid again: the debug log's last change of
# INSTALLER_STATE is to 0, seen twice in a row (the idle refresh of an
# invalid page passes through 0 on its way back to 4).
wait_page_valid() {
  local seen=0 last
  for _ in $(seq 1 100); do
    last=$(cat "$work"/log/* 2>/dev/null | grep -F '"INSTALLER_STATE" changed to' | tail -n 1 || true)
    if [[ $last == *'changed to 0.'* ]]; then
      ((++seen >= 2)) && return 0
    else
      seen=0
    fi
    sleep 0.15
  done
  fail "the page did not become valid again"
}

run() {  # themed|native
  local look=$1 tree="$work/tree-$1" target="$work/target-$1"
  rm -rf "$work/log" "$work/opened"
  mkdir -p "$target"
  cp -r "$fixture" "$tree"
  if [[ $look == native ]]; then
    # The twin without colour theme and skinned controls.
    sed -i '/<ColourTheme>/,/<\/ColourTheme>/d; /<UIConfiguration>/,/<\/UIConfiguration>/d' "$tree/zyndo_install.xml"
  fi
  start_installer_on "$tree" -VARIABLE_TARGETDIR="$target"
  wait_log "GUI page 0 -1 Fields"
  main=$(find_window "Zyndo Fields Setup")
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  local special=
  [[ $look == themed ]] && special=Special

  # "..." opens the chooser; Escape leaves the folder as it was.
  click_control "${special}DirectoryFieldBrowse" TARGETDIR
  find_window "Select a directory" >/dev/null
  close_window "Select a directory"
  xdotool windowfocus --sync "$main" 2>/dev/null || true

  click_control "${special}EditBoxField" NAME
  xdotool key ctrl+a
  xdotool type --delay 20 'Alice  '
  xdotool key Tab
  xdotool type --delay 20 's3cret '
  # Tab moves on to the list; Down picks the next entry without opening
  # the popup (a Return there would press the page's default button).
  xdotool key Tab
  sleep 0.2
  xdotool key Down
  sleep 0.2
  click_control CheckBoxField OPT
  click_control RadioButtonsField MODE 3

  # The name emptied: the page is invalid and Next does nothing. The name
  # typed again after the click is handled after it, so once the page is
  # valid again the click has had its effect, if any.
  local invalid
  invalid=$(log_count '"INSTALLER_STATE" changed to 4')
  click_control "${special}EditBoxField" NAME
  xdotool key ctrl+a BackSpace
  wait_log '"INSTALLER_STATE" changed to 4' $((invalid + 1))
  local left="$look: Next left the page with the name empty"
  click_control button Next
  (($(log_count "GUI page 1 ") == 0)) || fail "$left"
  click_control "${special}EditBoxField" NAME
  xdotool type --delay 20 'Alice  '
  wait_page_valid
  (($(log_count "GUI page 1 ") == 0)) || fail "$left"

  click_control button Next
  wait_log "GUI page 1 -1 Summary"
  click_control TextWithLinksField LINK
  for _ in $(seq 1 50); do [[ -s $work/opened ]] && break; sleep 0.1; done
  grep -qx "https://zyndo.example/licence" "$work/opened" 2>/dev/null || fail "$look: the link opened nothing"
  click_control button Next
  # The progress page stays once the run has ended; its Next leads on.
  press_until Return "GUI page 3 -1 Finish"
  # Return ends the program (key_to allows for the window going with it).
  press_until_exit Return
  [[ $status -eq 0 ]] || fail "$look: exit status $status after the finish page, expected 0"

  # What the fixture's run action wrote.
  [[ -f $target/record.txt ]] || fail "$look: no record.txt from the run action"
  printf 'TARGETDIR=%s\nNAME=Alice\nPASS=s3cret \nFLAVOUR=1\nOPT=1\nMODE=2\n' "$target" >"$work/expected"
  diff "$work/expected" "$target/record.txt" >&2 || fail "$look: the variables differ"

  # The password, in any case and also cut short (a value written per
  # keystroke), is nowhere but in that record: not in the debug log, the
  # action log under the target, an answers file beside the description, or
  # the program's own output.
  [[ -s $target/install.log ]] || fail "$look: no action log"
  [[ -n $(ls "$work"/log/ 2>/dev/null) ]] || fail "$look: no debug log"
  local leaks
  leaks=$(grep -r -i -n "s3c" "$work/log" "$target" "$tree" "$work/out" "$work/err" 2>/dev/null |
    grep -v "^$target/record.txt:" || true)
  [[ -z $leaks ]] || fail "$look: the password is in an engine log:"$'\n'"$leaks"
  completed+=("$look")
}

# A run cut short by an error of the shell itself must not pass: the looks
# that got to their end are counted.
completed=()
run themed
run native
[[ ${completed[*]} == "themed native" ]] || fail "only these looks completed: ${completed[*]}"
echo "$name: ok"
