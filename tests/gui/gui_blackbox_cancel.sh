#!/usr/bin/env bash
# Cancelling the installer's window from outside: Cancel on the first page
# asks "Cancel confirmation" and Return ends the run with the description's
# exit code 7 (a SIGINT asks the same question, and "No" keeps the window);
# Cancel while a 5-second run action installs shows "Cancel information",
# Return keeps the window, and the installation completes; Cancel confirmed
# after the files were copied rolls the run back. Run under tests/support/with-xvfb:
#   gui_blackbox_cancel.sh INSTALLER DATA_DIR
set -euo pipefail
installer=$1
data=$2/blackbox
name=gui_blackbox_cancel
source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

# A cancel request by signal on the welcome page: the window asks, "No"
# keeps it. Then Cancel, confirmed.
start_installer
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Blackbox Setup")
expect_page_colour "$main" "#FF0000"
kill -INT "$pid"
question=$(find_window "Cancel confirmation")
xdotool windowfocus --sync "$question" 2>/dev/null || true
for _ in $(seq 1 20); do
  [[ -z $(xdotool search --name "^Cancel confirmation\$" 2>/dev/null || true) ]] && break
  xdotool key --window "$question" Escape 2>/dev/null || true
  sleep 0.2
done
[[ -z $(xdotool search --name "^Cancel confirmation\$" 2>/dev/null || true) ]] || fail "the question stays open"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the installer ended although the cancel was refused"
question=$(press_until_window alt+c "Cancel confirmation" 0.5)
key_to "$question" Return
wait_exit
[[ $status -eq 7 ]] || fail "exit status $status after a confirmed cancel, expected 7"
[[ ! -e $work/target ]] || fail "a cancelled run installed files"

# A cancel request while the run action sleeps: refused, the run completes.
rm -rf "$work/log"
start_installer -VARIABLE_SLOW=1
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Blackbox Setup")
press_until Return "GUI page 1 -1 Options"
press_until Return "GUI page 2 -1 CopyProgress"
for _ in $(seq 1 50); do
  [[ -f $work/target/share/two.txt ]] && break
  sleep 0.1
done
[[ -f $work/target/share/two.txt ]] || fail "the files were not installed"
information=$(press_until_window alt+c "Cancel information" 0.3)
key_to "$information" Return
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the installer ended after a refused cancel"
[[ -n $(xdotool search --name "^Blackbox Setup\$" 2>/dev/null || true) ]] || fail "the window is gone"
# The run action ends; Next leads to the finish page and Return ends with 0.
press_until Return "GUI page 3 -1 Finish"
press_until_exit Return
[[ $status -eq 0 ]] || fail "exit status $status after the completed run, expected 0"
[[ -f $work/target/install.log ]] || fail "no action log after the completed run"

# Cancel confirmed on the installing page after the files were copied: the
# run is rolled back before the window closes, and the exit status is not 0.
rm -rf "$work/log" "$work/target"
start_installer
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Blackbox Setup")
press_until Return "GUI page 1 -1 Options"
press_until Return "GUI page 2 -1 CopyProgress"
for _ in $(seq 1 100); do
  [[ -f $work/target/install.log ]] && break
  sleep 0.1
done
[[ -f $work/target/bin/one.txt ]] || fail "the files were not installed"
# The action log is moved into place at the end of the run; the page then
# leaves the busy state.
sleep 1
question=$(press_until_window alt+c "Cancel confirmation" 0.5)
key_to "$question" Return
wait_exit
[[ $status -ne 0 ]] || fail "exit status 0 after a cancel that rolled the run back"
[[ ! -e $work/target/bin/one.txt && ! -e $work/target/share/two.txt ]] || fail "the cancelled run kept its files"
echo "$name: ok"
