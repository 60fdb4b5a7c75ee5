#!/usr/bin/env bash
# samples/demo uninstalled in its window, by the keyboard: the uninstall asks
# first in a question box whose default button is No, so Enter there ends the
# run with nothing removed (exit status 255, as a cancelled run). Asked again
# and answered Yes (Alt+Y), it removes the product, keeps the folders that
# hold a file of the user's, names them in a message box and ends with exit
# status 0: the same outcome the console and the unattended run report
# (tests/app/test_uninstall_outcomes.cpp).
#
# Runs as root under tests/support/with-private-system and
# tests/support/with-xvfb:
#   gui_demo_uninstall.sh INSTALLER SOURCE_DIR
# Exit status 77 (skipped) without root.
set -euo pipefail
installer=$1
source_dir=$2
name=gui_demo_uninstall

((EUID == 0)) || { echo "$name: skipped: needs root for a private mount namespace" >&2; exit 77; }
[[ $(findmnt -n -o FSTYPE --target /var/log 2>/dev/null) == overlay ]] ||
  { echo "$name: run it under tests/support/with-private-system" >&2; exit 1; }
mkdir -p /usr/local/bin

source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

# The product, installed unattended, and a file of the user's in its folder.
"$installer" -fileTree="$source_dir/samples/demo" -auto >"$work/install.out" 2>&1 ||
  { cat "$work/install.out" >&2; fail "the installation failed"; }
echo mine >/opt/zyndo-demo/share/notes.txt
state() {
  find /opt/zyndo-demo /var/log/zyndo-demo.log /var/log/zyndo-demo.bak /usr/local/bin/zyndo-demo 2>/dev/null | sort
  cat /var/log/zyndo_installs
}
before=$(state)

start_uninstall() {
  mkdir -p "$work/log"
  ZYNDO_INSTALLER_LOG_DIRECTORY="$work/log" "$installer" -uninstall=/var/log/zyndo-demo.log \
    -uninstallApp="Zyndo Demo" -debug=2 >"$work/out" 2>"$work/err" &
  pid=$!
}

# Enter on the question: its default is No.
start_uninstall
question=$(find_window "Uninstall")
answer "$question" Return
wait_exit
((status == 255)) || fail "a refused uninstall ended with $status"
[[ $(state) == "$before" ]] || fail "a refused uninstall changed: $(diff <(echo "$before") <(state))"

# Yes: the uninstall runs; its message names the kept folders.
start_uninstall
question=$(find_window "Uninstall")
answer "$question" alt+y
kept=$(find_window "Zyndo Installer Information")
answer "$kept" Return
main=$(find_window "Zyndo Demo Setup")
wait_log "GUI page"
# Next after the removal, then Finish: Enter until the program ends.
press_until_exit Return
((status == 0)) || fail "the uninstall ended with $status"
grep -q -F "The uninstall of Zyndo Demo kept 2 folders that still hold files it did not install:" "$work"/log/* ||
  fail "the debug log does not name the kept folders"
[[ $(cat /opt/zyndo-demo/share/notes.txt) == mine ]] || fail "the user's file went"
[[ ! -e /opt/zyndo-demo/bin && ! -e /opt/zyndo-demo/uninstall && ! -e /var/log/zyndo-demo.log ]] ||
  fail "files or records of the product stayed: $(state)"
! grep -q "Zyndo Demo=" /var/log/zyndo_installs || fail "still registered"
echo "$name: ok"
