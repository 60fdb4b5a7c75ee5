#!/usr/bin/env bash
# An invalid option value before any UI exists: with a display the installer
# shows an alert titled "Zyndo Software installer" and ends with the
# argument's position after OK; without one the text goes to standard error.
# Run under tests/support/with-xvfb:
#   alert_blackbox.sh INSTALLER
set -euo pipefail
installer=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/alert_blackbox.XXXXXX")
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "alert_blackbox: $*" >&2; cat "$work/err" >&2 2>/dev/null || true; exit 1; }

# With a display: the alert window, Return, exit status 1.
"$installer" -help=x >"$work/out" 2>"$work/err" &
pid=$!
window=$(timeout 60 xdotool search --sync --name "Zyndo Software installer" | head -n 1) || fail "no alert window"
[[ -n $window ]] || fail "no alert window"
xdotool windowfocus --sync "$window" 2>/dev/null || true
status=
for _ in $(seq 1 100); do
  xdotool key --window "$window" Return 2>/dev/null || true
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.2
done
set +e
wait "$pid"
status=$?
set -e
pid=
[[ $status -eq 1 ]] || fail "exit status $status, expected 1"

# Without a display: the text on standard error, no window, the same status.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$installer" -help=x >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status -eq 1 ]] || fail "exit status $status without a display, expected 1"
grep -q "Zyndo Software installer: " "$work/err" || fail "no alert text on standard error"
echo "alert_blackbox: ok"
