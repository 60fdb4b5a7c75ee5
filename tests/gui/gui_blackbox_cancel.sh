#!/usr/bin/env bash
# Cancelling the installer's window from outside: on the first page Escape
# is Cancel and asks "Cancel confirmation", whose default is No (Return
# keeps the window); Yes ends the run with the description's exit code 7 (a
# SIGINT asks the same question, and Escape on it keeps the window). While a
# 5-second run action installs, a SIGINT shows "Cancel information" and
# Cancel is shown disabled: Alt+C and Escape ask nothing; the installation
# completes. Once the files are installed nothing cancels the run any more:
# Alt+C and Escape ask nothing, and the run ends on its finish page with 0.
# Run under tests/support/with-xvfb:
#   gui_blackbox_cancel.sh INSTALLER DATA_DIR
set -euo pipefail
installer=$1
data=$2/blackbox
name=gui_blackbox_cancel
source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

# Presses `key` in the main window a few times and fails when a window
# titled `title` appears: the key must ask nothing.
expect_no_window_after() {
  local key=$1 title=$2
  for _ in $(seq 1 4); do
    keys "$key"
    sleep 0.5
    [[ -z $(xdotool search --name "^$title\$" 2>/dev/null || true) ]] || fail "$key opened \"$title\""
  done
  kill -0 "$pid" 2>/dev/null || fail "the installer ended after $key"
}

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
# Escape is Cancel; the question's default is No: Return keeps the window.
question=$(press_until_window Escape "Cancel confirmation" 0.5)
answer "$question" Return
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "Return on the cancel question ended the installer"
# Yes, chosen by its mnemonic, cancels.
question=$(press_until_window alt+c "Cancel confirmation" 0.5)
answer "$question" alt+y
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
# A cancel request by signal is refused with its message.
kill -INT "$pid"
information=$(find_window "Cancel information")
answer "$information" Return
sleep 0.5
# Cancel is disabled while the run works (and stays so once it completed):
# its key and Escape ask nothing.
expect_no_window_after alt+c "Cancel information"
expect_no_window_after Escape "Cancel information"
kill -0 "$pid" 2>/dev/null || fail "the installer ended after a refused cancel"
[[ -n $(xdotool search --name "^Blackbox Setup\$" 2>/dev/null || true) ]] || fail "the window is gone"
# The run action ends; Next leads to the finish page and Return ends with 0.
press_until Return "GUI page 3 -1 Finish"
press_until_exit Return
[[ $status -eq 0 ]] || fail "exit status $status after the completed run, expected 0"
[[ -f $work/target/install.log ]] || fail "no action log after the completed run"

# After the files were installed nothing cancels the run: Cancel is
# disabled, Alt+C and Escape ask nothing, and Next leads on to the finish
# page, which ends with 0 and keeps the files.
rm -rf "$work/log" "$work/target"
start_installer
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Blackbox Setup")
press_until Return "GUI page 1 -1 Options"
press_until Return "GUI page 2 -1 CopyProgress"
wait_log "Main installation complete"
for _ in $(seq 1 100); do
  [[ -f $work/target/install.log ]] && break
  sleep 0.1
done
[[ -f $work/target/bin/one.txt ]] || fail "the files were not installed"
# The action log is moved into place at the end of the run; the page then
# leaves the busy state.
sleep 1
expect_no_window_after alt+c "Cancel confirmation"
expect_no_window_after Escape "Cancel confirmation"
press_until Return "GUI page 3 -1 Finish"
press_until_exit Return
[[ $status -eq 0 ]] || fail "exit status $status after the installed run, expected 0"
[[ -f $work/target/bin/one.txt && -f $work/target/share/two.txt ]] || fail "the installed files are gone"
echo "$name: ok"
