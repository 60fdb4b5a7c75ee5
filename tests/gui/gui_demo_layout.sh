#!/usr/bin/env bash
# Every page of samples/demo, and of its variant with the long texts of a
# translation (data/demo-long/long_strings.sed), on a 1366x768 screen at
# scale 1 and at GDK_SCALE=2 (half the room in the toolkit's pixels): the
# installer walks the pages with Return and on each page
#  - the window lies on the screen (it is no larger than the screen),
#  - every button, field control and field label that the debug log lists
#    ("GUI control" lines) lies inside the window's client area,
#  - no two of them overlap (a label running into its neighbour, radio
#    options covering each other, a button grown over the next one),
#  - on a page whose fields are taller than the room above the buttons (the
#    debug log's "GUI area" line: the scrolled page area and the height it
#    scrolls over), the fields lie inside the area's scrolled height, and the
#    area inside the window and apart from every button.
#
# Runs as root under tests/support/with-xvfb with XVFB_SCREEN=1366x768; each
# walk runs in a private mount namespace of its own (tests/support/
# with-private-system), so that every walk finds a fresh machine:
#   gui_demo_layout.sh INSTALLER SOURCE_DIR [WALK...]
# A WALK is VARIANT:SCALE, VARIANT "demo" or "long", SCALE 1 or 2; all four
# when none is named. Exit status 77 (skipped) without root.
set -euo pipefail
installer=$1
source_dir=$2
shift 2
name=gui_demo_layout

((EUID == 0)) || { echo "$name: skipped: needs root for a private mount namespace" >&2; exit 77; }
if [[ ${1-} != --walk ]]; then
  (($#)) || set -- demo:1 demo:2 long:1 long:2
  private=$(dirname "${BASH_SOURCE[0]}")/../support/with-private-system
  failed=0
  for walk in "$@"; do
    [[ $walk =~ ^(demo|long):[12]$ ]] || { echo "$name: unknown walk $walk" >&2; exit 2; }
    "$private" bash "$0" "$installer" "$source_dir" --walk "$walk" || failed=1
  done
  ((failed == 0)) && echo "$name: ok"
  exit "$failed"
fi
variant=${2%%:*}
scale=${2##*:}
[[ $(findmnt -n -o FSTYPE --target /var/log 2>/dev/null) == overlay ]] ||
  { echo "$name: the walks run under tests/support/with-private-system" >&2; exit 1; }
mkdir -p /usr/local/bin

source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
problems=()

# page_area: "x y w h scrolledHeight" of the page area of the page shown
# last, or nothing when that page does not scroll.
page_area() {
  cat "$work"/log/* 2>/dev/null | awk '
    { sub(/\r$/, "") }
    / GUI area / { area = substr($0, index($0, "GUI area ") + 9); next }
    / GUI page / { shown = area; area = "" }
    END { print shown }'
}

# check_page PAGE: the window and the controls of the page shown last.
check_page() {
  local page=$1 where="$variant at scale $scale, $1" x y width height
  fields=()
  # The finish page may go while it is measured: no failure.
  eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null || echo WIDTH=)"
  [[ -n $WIDTH ]] || return 0
  x=$X y=$Y width=$WIDTH height=$HEIGHT
  if ((x < 0 || y < 0 || x + width > screen_width || y + height > screen_height)); then
    problems+=("$where: the window at $x,$y ${width}x$height is not on the ${screen_width}x$screen_height screen")
  fi
  # Window pixels in the toolkit's pixels, which the debug log counts in.
  local client_width=$((width / scale)) client_height=$((height / scale))
  local -a rects=()
  local kind control cx cy cw ch ax ay aw ah av
  read -r ax ay aw ah av < <(page_area) || true
  if [[ -n $ax ]]; then
    ((ax < 0 || ay < 0 || ax + aw > client_width || ay + ah > client_height)) &&
      problems+=("$where: the page area at $ax,$ay ${aw}x$ah lies outside the window (${client_width}x$client_height)")
    rects+=("area page $ax $ay $aw $ah")
  fi
  while read -r kind control cx cy cw ch; do
    [[ -n $kind ]] || continue
    if [[ -n $ax && $kind != button ]]; then
      # In the page area: inside its width and the height it scrolls over;
      # the area stands for it against the buttons.
      if ((cx < ax || cy < ay || cx + cw > ax + aw || cy + ch > ay + av)); then
        problems+=("$where: $kind $control at $cx,$cy ${cw}x$ch lies outside the page area (${aw}x$av)")
      fi
      ((cw > 0 && ch > 0)) && fields+=("$kind $control $cx $cy $cw $ch")
      continue
    fi
    if ((cx < 0 || cy < 0 || cx + cw > client_width || cy + ch > client_height)); then
      problems+=("$where: $kind $control at $cx,$cy ${cw}x$ch lies outside the window (${client_width}x$client_height)")
    fi
    ((cw > 0 && ch > 0)) && rects+=("$kind $control $cx $cy $cw $ch")
  done < <(page_controls)
  overlaps "${rects[@]}"
  overlaps "${fields[@]}"
}

# overlaps RECT...: a problem for each two of the "kind name x y w h" that
# overlap.
overlaps() {
  local -a rects=("$@")
  local kind control cx cy cw ch
  local i j
  for ((i = 0; i < ${#rects[@]}; i++)); do
    read -r kind control cx cy cw ch <<<"${rects[i]}"
    for ((j = i + 1; j < ${#rects[@]}; j++)); do
      local k2 c2 x2 y2 w2 h2
      read -r k2 c2 x2 y2 w2 h2 <<<"${rects[j]}"
      if ((cx < x2 + w2 && x2 < cx + cw && cy < y2 + h2 && y2 < cy + ch)); then
        problems+=("$where: $kind $control at $cx,$cy ${cw}x$ch overlaps $k2 $c2 at $x2,$y2 ${w2}x$h2")
      fi
    done
  done
}

tree=$work/tree
mkdir -p "$tree"
cp -a "$source_dir/samples/demo/." "$tree/"
if [[ $variant == long ]]; then
  sed -f "$(dirname "${BASH_SOURCE[0]}")/data/demo-long/long_strings.sed" \
    "$source_dir/samples/demo/zyndo_install.xml" >"$tree/zyndo_install.xml"
fi
title=$(sed -n 's:.*<Title>\(.*\)</Title>.*:\1:p' "$tree/zyndo_install.xml")

export GDK_SCALE=$scale
start_installer_on "$tree" -VARIABLE_INSTALL_DIR=/opt/zyndo-demo -VARIABLE_DEMO_LICENCE=1
wait_log "GUI page 0 -1 Welcome"
main=$(find_window "$title")
seen=0 waited=0 page=
while kill -0 "$pid" 2>/dev/null; do
  now=$(log_count "GUI page ")
  if ((now > seen)); then
    seen=$now
    waited=0
    page=$(cat "$work"/log/* | grep "GUI page " | tail -n 1 | sed 's/.*GUI page [-0-9]* [-0-9]* \([^ \r]*\).*/\1/')
    [[ $page == CopyProgress ]] && wait_log "Main installation complete"
    wait_settled
    check_page "$page"
    keys Return
  fi
  waited=$((waited + 1))
  ((waited % 50 == 0)) && keys Return
  ((waited > 600)) && fail "$variant at scale $scale: no page after $page for 60 s"
  sleep 0.1
done
wait_exit
[[ $status -eq 0 ]] || fail "$variant at scale $scale: exit status $status after the finish page"
((seen >= 5)) || fail "$variant at scale $scale: only $seen pages"

if ((${#problems[@]})); then
  printf '%s\n' "${problems[@]}" >&2
  fail "${#problems[@]} layout faults"
fi
echo "$name: $variant at scale $scale: ok"
