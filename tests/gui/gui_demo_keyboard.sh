#!/usr/bin/env bash
# samples/demo installed in its window with the keyboard alone: Tab,
# Shift+Tab, Space, the arrow keys, Enter and Alt+letter (xdotool key), plus
# the text typed into the name and password boxes. The licence is first
# declined with Enter, then accepted after Back with Space on its check box,
# where the focus starts. The check box is ticked
# with Space, which enables the password box; the arrows choose a radio
# button and a list entry; Enter on the focused Back button goes back, Space
# on Next goes on. Once the installing run has ended, Back leads nowhere. On
# the finish page Enter ends the program; the installed files and the action
# log are checked, and the password is in neither the action log nor the
# debug log.
#
# Runs as root under tests/support/with-private-system (copy-on-write
# layers over /etc, /opt, /usr/local and /var/log, a tmpfs over /Library
# where it exists) and tests/support/with-xvfb:
#   gui_demo_keyboard.sh INSTALLER SOURCE_DIR
# Exit status 77 (skipped) without root.
set -euo pipefail
installer=$1
source_dir=$2
name=gui_demo_keyboard

# Without root there is no private mount namespace, and outside one the demo
# would write the machine's folders.
((EUID == 0)) || { echo "$name: skipped: needs root for a private mount namespace" >&2; exit 77; }
[[ $(findmnt -n -o FSTYPE --target /var/log 2>/dev/null) == overlay ]] ||
  { echo "$name: run it under tests/support/with-private-system" >&2; exit 1; }
mkdir -p /usr/local/bin

source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

# Development aid: with ZYNDO_KEYS_SHOTS set to a folder, a picture of the
# window after each step.
shots=0
shot() {
  [[ -n ${ZYNDO_KEYS_SHOTS:-} ]] || return 0
  sleep 0.3
  import -window "$main" "$ZYNDO_KEYS_SHOTS/$(printf '%02d' "$shots")-$1.png" 2>/dev/null || true
  shots=$((shots + 1))
}

# Sends keys one at a time, a short pause after each (the page may be
# refreshed by the key before).
press() {
  for key in "$@"; do
    keys "$key"
    sleep 0.25
  done
}

# A field writes its variable when it changes; the page refreshes after.
settle() {
  sleep 0.3
  wait_settled
}

start_installer_on "$source_dir/samples/demo" -VARIABLE_INSTALL_DIR=/opt/zyndo-demo
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Zyndo Demo Setup")
shot welcome

# Alt+N is the Next button's mnemonic. Enter on the licence page without
# accepting it leads to the page that says so; Back from there returns to
# the licence, whose focus starts on its check box: Space accepts, and the
# exit status at the end is still 0.
press_until alt+n "GUI page 1 -1 Licence"
wait_settled
keys Return
wait_log "GUI page 2 -1 LicenceDeclined"
wait_settled
shot declined
press_until alt+b "GUI page 1 -1 Licence" 2
wait_settled
keys space
settle
shot licence
# Enter goes on from the check box: Enter is the page's Next.
keys Return
wait_log "GUI page 3 -1 Fields"
wait_settled
shot fields
# The focus starts on Next; Tab wraps round to the page's first control, the
# directory box, then the "..." button, then the name.
press Tab Tab Tab
shot name
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 'Kay Board'
settle
# Space ticks the check box, which enables the password box.
press Tab space
settle
shot protect
press Tab
xdotool type --delay 20 'k3yb0ard'
shot password
# The radio group is one stop; Right twice chooses "Custom".
press Tab Right
settle
press Right
settle
shot mode
# Down picks the next entry of the list without opening it.
press Tab Down
settle
shot edition
# Shift+Tab goes back to the radio group: Left chooses "Compact".
press shift+Tab Left
settle
shot compact
# Cancel, Back, Next follow the list; Enter on Next goes on.
press Tab Tab Tab Tab
shot next
keys Return
wait_log "GUI page 4 -1 Summary"
wait_settled
shot summary
# Enter on the focused Back button goes back (Shift+Tab from Next).
press shift+Tab
keys Return
wait_log "GUI page 3 -1 Fields" 2
wait_settled
shot fields-again
# The values are still there: straight on with Alt+N, then Space on Next.
press_until alt+n "GUI page 4 -1 Summary" 2
wait_settled
keys space
wait_log "GUI page 6 -1 CopyProgress"
wait_log "Main installation complete"
sleep 1
shot installed
# Back leads nowhere once the run has ended: Alt+B and Enter on Back.
keys alt+b
press shift+Tab
keys Return
sleep 1
(($(log_count "GUI page 4 -1 Summary") == 2)) || fail "a page before the installing run came back"
shot no-way-back
# Alt+N leads on to the finish page; Enter ends the program.
press_until alt+n "GUI page 11 -1 Finish"
wait_settled
shot finish
keys Return
wait_exit
[[ $status -eq 0 ]] || fail "exit status $status after the finish page, expected 0"

# Installed, and the choices made by keyboard reached the installation.
for file in bin/zyndo-demo etc/demo.conf share/readme.md uninstall/install.xml; do
  [[ -f /opt/zyndo-demo/$file ]] || fail "not installed: /opt/zyndo-demo/$file"
done
[[ -L /usr/local/bin/zyndo-demo ]] || fail "no link /usr/local/bin/zyndo-demo"
log=/var/log/zyndo-demo.log
[[ -s $log ]] || fail "no action log $log"
grep -q "/opt/zyndo-demo/bin/zyndo-demo" "$log" || fail "the action log does not name the program"
# The installing run lists the variables it ran with in the debug log (a
# password masked).
for line in '[DEMO_USER] = "Kay Board"' '[DEMO_PROTECT] = "1"' '[DEMO_MODE] = "1"' '[DEMO_EDITION] = "1"' \
  '[DEMO_PASSWORD] = "********"'; do
  (($(log_count "$line") > 0)) || fail "the installation did not run with $line"
done
leaks=$(grep -r -i -n "k3yb0" "$log" "$work/log" "$work/out" "$work/err" 2>/dev/null || true)
[[ -z $leaks ]] || fail "the password is in a log:"$'\n'"$leaks"
echo "$name: ok"
