# Helpers of the installer's black-box GUI tests (sourced). The installer runs
# on the fixture description under tests/gui/data/blackbox with debug level 2;
# the page shown is told by the debug log's "GUI page" lines and by the
# colour of the page's Rect in its top-left corner.
#
# Set before sourcing: installer (the program), data (the fixture folder),
# name (the test's name for messages).

work=$(mktemp -d "${TMPDIR:-/tmp}/${name}.XXXXXX")
# The installer's temporary folder goes below $work: an installer this test
# kills cannot remove it itself.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
pid=
cleanup() {
  if [[ -n $pid ]]; then
    # SIGTERM asks the window to cancel (and to confirm): end it for sure.
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$name: $*" >&2
  echo "--- standard error" >&2
  cat "$work/err" >&2 2>/dev/null || true
  echo "--- GUI lines of the debug log" >&2
  grep -h "GUI \|ERROR" "$work"/log/* >&2 2>/dev/null || true
  exit 1
}

# Starts the installer in the background with extra options; the target
# folder is $work/target.
start_installer() {
  mkdir -p "$work/log"
  ZYNDO_INSTALLER_LOG_DIRECTORY="$work/log" "$installer" -fileTree="$data" -debug=2 \
    -VARIABLE_INSTALL_DIR="$work/target" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
}

# Waits until the debug log holds `count` lines containing `text`.
wait_log() {
  local text=$1 count=${2:-1}
  for _ in $(seq 1 900); do
    local have
    have=$(cat "$work"/log/* 2>/dev/null | grep -c -F -- "$text" || true)
    ((have >= count)) && return 0
    kill -0 "$pid" 2>/dev/null || fail "the installer ended while waiting for \"$text\""
    sleep 0.1
  done
  fail "no \"$text\" (x$count) in the debug log"
}

# Waits until the debug log has stopped growing for half a second (at most
# a minute): a page still being built drops the keys it gets on purpose,
# and on a loaded machine its building can outlast any fixed pause.
wait_settled() {
  local last=-1 size
  for _ in $(seq 1 120); do
    size=$(cat "$work"/log/* 2>/dev/null | wc -c)
    ((size == last)) && return 0
    last=$size
    sleep 0.5
  done
}

# The id of the first window titled `title` (waits for it).
find_window() {
  local title=$1 found=
  for _ in $(seq 1 600); do
    found=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [[ -n $found ]] && break
    sleep 0.1
  done
  [[ -n $found ]] || fail "no window titled \"$title\""
  echo "$found"
}

# The colour "#rrggbb" of pixel (x, y) of window `window`.
pixel() {
  local window=$1 x=$2 y=$3
  import -window "$window" "$work/shot.png" 2>/dev/null || fail "cannot grab window $window"
  convert "$work/shot.png" -crop "1x1+$x+$y" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1
}

# The page's scale: the width of the first page's 40-pixel red Rect.
page_scale() {
  local count
  import -window "$1" "$work/shot.png" 2>/dev/null || fail "cannot grab window $1"
  count=$(convert "$work/shot.png" -crop 300x1+0+5 -depth 8 txt:- | grep -ci '#FF0000' || true)
  ((count > 0)) || fail "no red Rect on the first page"
  awk -v c="$count" 'BEGIN { printf "%.4f", c / 40 }'
}

# A description length in window pixels.
scaled() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", int(v * s + 0.5) }'; }

# True when two "#rrggbb" colours differ by at most 8 in every channel.
same_colour() {
  local a=${1#\#} b=${2#\#}
  for i in 0 2 4; do
    local d=$((16#${a:i:2} - 16#${b:i:2}))
    ((d < -8 || d > 8)) && return 1
  done
  return 0
}

# Waits until the page Rect (pixel 10,10 of the main window) has `colour`.
expect_page_colour() {
  local window=$1 colour=$2 seen=
  for _ in $(seq 1 150); do
    seen=$(pixel "$window" 10 10)
    [[ ${seen^^} == "${colour^^}" ]] && return 0
    sleep 0.1
  done
  fail "page colour $seen, expected $colour"
}

# Sends keys to window `window`. A key that closes the window (or ends the
# program) takes the window with it before xdotool sends its release: that
# is no failure, a window still there that refused the keys is.
key_to() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers --window "$window" "$@" 2>"$work/xdotool.err" && return 0
  xdotool getwindowname "$window" >/dev/null 2>&1 || return 0
  cat "$work/xdotool.err" >&2
  fail "xdotool could not send $* to window $window"
}

# Sends keys to the focused main window.
keys() { key_to "$main" "$@"; }

# Answers the dialog `window` with `key`, pressing it again until the
# dialog goes (a key that reaches a dialog not yet ready for keys is lost,
# and a loaded machine can make that wait long).
answer() {
  local window=$1 key=$2
  for _ in $(seq 1 20); do
    key_to "$window" "$key"
    for _ in $(seq 1 20); do
      xdotool getwindowname "$window" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
  done
  fail "$key did not close the dialog \"$(xdotool getwindowname "$window" 2>/dev/null)\""
}

# Presses `key` until the debug log holds `count` lines containing `text`:
# a key that arrives while the page is still being built (inside the
# toolkit's yield) is dropped on purpose, so a driver presses again.
press_until() {
  local key=$1 text=$2 count=${3:-1}
  for _ in $(seq 1 20); do
    keys "$key"
    for _ in $(seq 1 20); do
      local have
      have=$(cat "$work"/log/* 2>/dev/null | grep -c -F -- "$text" || true)
      ((have >= count)) && return 0
      sleep 0.1
    done
  done
  fail "$key did not lead to \"$text\" (x$count)"
}

# Presses `key` in the main window, `pause` seconds apart, until a window
# titled `title` appears (a dialog opened from a key press); its id.
press_until_window() {
  local key=$1 title=$2 pause=$3 found=
  for _ in $(seq 1 10); do
    keys "$key"
    found=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [[ -n $found ]] && break
    sleep "$pause"
  done
  [[ -n $found ]] || fail "no \"$title\" window after $key"
  echo "$found"
}

# Waits for the installer to end; its exit status in $status.
wait_exit() {
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # Still running: a hang, reported as such instead of waiting for ever.
  kill -0 "$pid" 2>/dev/null && fail "the installer did not end"
  set +e
  wait "$pid"
  status=$?
  set -e
  pid=
}

# Presses `key` in the main window until the installer ends (a key that
# arrives while the toolkit yields is dropped, as in press_until), then
# wait_exit; the exit status in $status.
press_until_exit() {
  local key=$1
  for _ in $(seq 1 20); do
    keys "$key"
    for _ in $(seq 1 20); do
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  wait_exit
}

# Starts the installer in the background on the description folder `tree`
# with extra options: start_installer for a fixture that names its target
# variable itself.
start_installer_on() {
  local tree=$1
  shift
  mkdir -p "$work/log"
  ZYNDO_INSTALLER_LOG_DIRECTORY="$work/log" "$installer" -fileTree="$tree" -debug=2 "$@" \
    >"$work/out" 2>"$work/err" &
  pid=$!
}

# How many lines of the debug log contain `text`.
log_count() {
  cat "$work"/log/* 2>/dev/null | grep -c -F -- "$1" || true
}

# "x y w h" (client coordinates) of a control of the page shown last, from
# the debug log's lines "GUI control <id> <kind> <control> x y w h" that are
# written while a page is built, before its "GUI page" line (the log's
# lines end in CR LF): the `nth`
# (1-based) line of `kind` and `control` of that page; empty when none.
control_geometry() {
  local kind=$1 control=$2 nth=${3:-1}
  cat "$work"/log/* 2>/dev/null | awk -v kind="$kind" -v control="$control" -v nth="$nth" '
    { sub(/\r$/, "") }
    / GUI control / {
      split(substr($0, index($0, "GUI control ") + 12), f, " ")
      if (f[2] == kind && f[3] == control && ++count == nth) pick = f[4] " " f[5] " " f[6] " " f[7]
      next
    }
    / GUI page / { shown = pick; pick = ""; count = 0 }
    END { print shown }'
}

# Clicks the middle of a control of the page shown last (control_geometry's
# arguments) in the main window $main.
click_control() {
  local geometry x y w h
  geometry=$(control_geometry "$@")
  [[ $geometry =~ ^-?[0-9]+\ -?[0-9]+\ [0-9]+\ [0-9]+$ ]] || fail "no control line \"$*\" on the page shown"
  read -r x y w h <<<"$geometry"
  # The control sees the pointer enter before the button goes down.
  xdotool mousemove --window "$main" $((x + w / 2)) $((y + h / 2))
  sleep 0.1
  xdotool click 1
  sleep 0.2
}

# The control lines "kind name x y w h" of the page shown last, from the
# debug logs under "$work"/log.
page_controls() {
  cat "$work"/log/* 2>/dev/null | awk '
    { sub(/\r$/, "") }
    / GUI control / {
      split(substr($0, index($0, "GUI control ") + 12), f, " ")
      lines[++count] = f[2] " " f[3] " " f[4] " " f[5] " " f[6] " " f[7]
      next
    }
    / GUI page / { delete shown; for (i = 1; i <= count; i++) shown[i] = lines[i]; total = count; count = 0 }
    END { for (i = 1; i <= total; i++) print shown[i] }'
}
