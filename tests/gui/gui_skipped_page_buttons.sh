#!/usr/bin/env bash
# A page skipped by its condition leaves nothing behind in the window: the
# fixture's Declined page (Special="Finish", an exit code of its own, a Quit
# button of its own that would go back) is skipped; the next page shows its
# own three buttons and no fourth, Back passes over the skipped page both
# ways, Tab goes round the page's buttons alone (Next, Cancel, Back, Next:
# Space then goes on, not back), Return on the finish page ends the program
# with the finish page's exit code 0, not the skipped page's 3.
# The pages after the skipped one declare their buttons: one declared button
# anywhere before ends the generated ones (a description's rule, not the
# window's). Run under tests/support/with-xvfb:
#   gui_skipped_page_buttons.sh INSTALLER DATA_DIR
set -euo pipefail
installer=$1
data=$2/skipped_page
name=gui_skipped_page_buttons
source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

start_installer
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Skipped Page Setup")
expect_page_colour "$main" "#FF0000"

press_until Return "GUI page 2 -1 Options"
expect_page_colour "$main" "#00FF00"
(($(log_count "GUI page 1 ") == 0)) || fail "the skipped page was shown"
(($(log_count "button Quit") == 0)) || fail "the skipped page's button was made"
# The buttons built for the page: its Next, Back and Cancel, nothing else.
buttons=$(tr -d '\r' <"$work"/log/* | awk '/ GUI page 0 /{ seen = 1; next } seen && / GUI control .* button /{ print $(NF - 4) }' |
  sort | tr '\n' ' ')
[[ $buttons == "Back Cancel Next " ]] || fail "buttons of the Options page: \"$buttons\", expected \"Back Cancel Next\""

# Back and on again: the skipped page is passed over both ways.
press_until alt+b "GUI page 0 -1 Welcome" 2
press_until Return "GUI page 2 -1 Options" 2
(($(log_count "GUI page 1 ") == 0)) || fail "the skipped page was shown on the way back"

# The focus starts on Next; three Tabs go round to it again over Cancel and
# Back alone.
expect_page_colour "$main" "#00FF00"
wait_settled
for _ in 1 2 3; do
  keys Tab
  sleep 0.25
done
keys space
wait_log "GUI page 3 -1 Finish"
expect_page_colour "$main" "#FFFF00"
press_until_exit Return
((status == 0)) || fail "exit status $status, expected the finish page's 0"
echo "$name: passed"
