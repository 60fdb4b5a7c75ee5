#!/usr/bin/env bash
# The installer in its window, driven from outside: Return walks to the next
# page, Alt+B back (not once the installing run has ended); the CopyProgress
# page installs into a temporary folder, fills the overall bar and shows the
# log; Return on the finish page ends
# with the description's exit code 0. Without a display, -gui=1 is a clean
# error. Run under tests/support/with-xvfb:
#   gui_blackbox_walk.sh INSTALLER DATA_DIR
set -euo pipefail
installer=$1
data=$2/blackbox
name=gui_blackbox_walk
source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

start_installer
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Blackbox Setup")
expect_page_colour "$main" "#FF0000"
scale=$(page_scale "$main")
grep -q "GUI control 100 button Next " "$work"/log/* || fail "no control line for the Next button"

press_until Return "GUI page 1 -1 Options"
expect_page_colour "$main" "#00FF00"

press_until alt+b "GUI page 0 -1 Welcome" 2
expect_page_colour "$main" "#FF0000"

press_until Return "GUI page 1 -1 Options" 2
press_until Return "GUI page 2 -1 CopyProgress"
expect_page_colour "$main" "#0000FF"
# The run ends with the buttons enabled again: Next then works.
for _ in $(seq 1 100); do
  [[ -f $work/target/bin/one.txt && -f $work/target/share/two.txt ]] && break
  sleep 0.1
done
[[ -f $work/target/bin/one.txt && -f $work/target/share/two.txt ]] || fail "the files were not installed"
# The overall bar (x 60..460, y 60..80) ends filled: its right end has the
# colour of its left end, which is not the page's white.
for _ in $(seq 1 50); do
  left=$(pixel "$main" "$(scaled 64)" "$(scaled 70)")
  right=$(pixel "$main" "$(scaled 440)" "$(scaled 70)")
  same_colour "$left" "$right" && ! same_colour "$left" "#FFFFFF" && break
  sleep 0.1
done
same_colour "$left" "$right" && ! same_colour "$left" "#FFFFFF" || fail "the bar is not full: left $left, right $right"
# The log view (x 60..460, y 100..300) shows lines: dark text pixels.
import -window "$main" "$work/shot.png"
mean=$(convert "$work/shot.png" -crop "$(scaled 400)x$(scaled 60)+$(scaled 60)+$(scaled 100)" -colorspace Gray -threshold 50% -format "%[fx:mean]" info:)
awk -v m="$mean" 'BEGIN { exit !(m < 0.999) }' || fail "the log view is empty"

# Once the run has ended, Back leads nowhere (a Next from the page before
# would run it again): the page stays, its Back button disabled.
keys alt+b
sleep 1
[[ $(log_count "GUI page 1 -1 Options") -eq 2 ]] || fail "Back after the installing run left the page"
expect_page_colour "$main" "#0000FF"

# Next is enabled again once the run has ended.
press_until Return "GUI page 3 -1 Finish"
expect_page_colour "$main" "#FFFF00"
keys alt+b
sleep 0.3
[[ $(log_count "GUI page 1 -1 Options") -eq 2 && $(log_count "GUI page 2 -1 CopyProgress") -eq 1 ]] ||
  fail "Back from the finish page reached a page before the installing run"
expect_page_colour "$main" "#FFFF00"
press_until_exit Return
[[ $status -eq 0 ]] || fail "exit status $status after the finish page, expected 0"

# Without a display, asking for the window is a clean error.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$installer" -fileTree="$data" -gui=1 -VARIABLE_INSTALL_DIR="$work/none" \
  >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status -eq 255 ]] || fail "exit status $status for -gui=1 without a display, expected 255"
grep -q "ERROR: The graphical user interface needs a display" "$work/err" || fail "no error text without a display"
[[ ! -e $work/none ]] || fail "something was installed without a display"
echo "$name: ok"
