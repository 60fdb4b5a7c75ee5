#!/usr/bin/env bash
# samples/demo packed by zyndo-pack into one file, copied alone into an
# empty folder: with a display it shows its window (the welcome page, then
# Cancel, confirmed), without one it installs in the console; neither run
# needs anything beside the file. Prints the file's size.
#
# Runs as root under tests/support/with-private-system and
# tests/support/with-xvfb:
#   gui_single_file.sh ZYNDO_PACK ENGINE SOURCE_DIR
# Exit status 77 (skipped) without root.
set -euo pipefail
pack=$1
engine=$2
source_dir=$3
name=gui_single_file

((EUID == 0)) || { echo "$name: skipped: needs root for a private mount namespace" >&2; exit 77; }
[[ $(findmnt -n -o FSTYPE --target /var/log 2>/dev/null) == overlay ]] ||
  { echo "$name: run it under tests/support/with-private-system" >&2; exit 1; }
mkdir -p /usr/local/bin

source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

mkdir -p "$work/packed" "$work/alone"
"$pack" installer "$source_dir/samples/demo" "$work/packed/zyndo-demo-installer" --engine "$engine" \
  >"$work/pack.out" 2>&1 || { cat "$work/pack.out" >&2; fail "zyndo-pack failed"; }
cp "$work/packed/zyndo-demo-installer" "$work/alone/"
installer=$work/alone/zyndo-demo-installer
[[ $(ls -A "$work/alone") == zyndo-demo-installer ]] || fail "the folder holds more than the installer"
echo "$name: the demo's single file is $(stat -c %s "$installer") bytes"

# With a display: the window, from the module the file carries.
mkdir -p "$work/log"
ZYNDO_INSTALLER_LOG_DIRECTORY="$work/log" "$installer" -debug=2 >"$work/out" 2>"$work/err" &
pid=$!
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "Zyndo Demo Setup")
question=$(press_until_window alt+c "Cancel confirmation" 0.5)
answer "$question" alt+y
wait_exit
grep -q "graphical user interface" "$work/err" && fail "the window run fell back to the console"
[[ ! -e /opt/zyndo-demo ]] || fail "the cancelled run installed files"

# Without a display: the console, unattended.
env -u DISPLAY -u WAYLAND_DISPLAY "$installer" -auto -quiet=0 >"$work/out" 2>"$work/err" </dev/null ||
  fail "the console run failed: $(cat "$work/out")"
grep -q "graphical user interface" "$work/err" && fail "the console run looked for the window"
grep -q "Zyndo Demo is installed in /opt/zyndo-demo." "$work/out" || fail "no finish text: $(cat "$work/out")"
[[ -x /opt/zyndo-demo/bin/zyndo-demo ]] || fail "the console run installed no program"
echo "$name: ok"
