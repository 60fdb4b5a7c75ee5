#!/usr/bin/env bash
# Every page of samples/demo and of its native twin (tests/gui/data/
# demo-native over the demo's files) as a person sees it: the installer walks
# the pages with Return, and on each page every button and field control that
# the debug log lists ("GUI control" lines) is checked in a picture of the
# window: it lies inside the page, and its text stands out from what is
# behind it: the contrast ratio of the control's most frequent colour (its
# ground) and its ink (contrast below) is at least 4.5:1, 3:1 for the "..."
# glyph. The Back
# and Cancel buttons disabled after the installing run are faint on purpose
# and not measured.
#
# Runs as root under tests/support/with-xvfb; each walk runs in a private
# mount namespace of its own (tests/support/with-private-system: copy-on-write
# layers over /etc, /opt, /usr/local and /var/log), so that the second finds
# a machine as fresh as the first did (both install the same product):
#   gui_demo_legibility.sh INSTALLER SOURCE_DIR
# Exit status 77 (skipped) without root.
set -euo pipefail
installer=$1
source_dir=$2
look=${3:-}
name=gui_demo_legibility

# Without root there is no private mount namespace, and outside one the demo
# would write the machine's folders.
((EUID == 0)) || { echo "$name: skipped: needs root for a private mount namespace" >&2; exit 77; }
if [[ -z $look ]]; then
  private=$(dirname "${BASH_SOURCE[0]}")/../support/with-private-system
  failed=0
  "$private" bash "$0" "$installer" "$source_dir" themed || failed=1
  "$private" bash "$0" "$installer" "$source_dir" native || failed=1
  ((failed == 0)) && echo "$name: ok"
  exit "$failed"
fi
[[ $(findmnt -n -o FSTYPE --target /var/log 2>/dev/null) == overlay ]] ||
  { echo "$name: the $look walk runs under tests/support/with-private-system" >&2; exit 1; }
mkdir -p /usr/local/bin

source "$(dirname "${BASH_SOURCE[0]}")/blackbox_support.sh"

# contrast IMAGE X Y W H: the contrast ratio (accessibility guidelines) of
# the area's most frequent colour (its ground) and its ink: going from the
# colour that differs most from the ground towards it, the colour at which
# a 400th of the area (at least 12 pixels) is reached, so that a few stray
# pixels do not count and the anti-aliased edges of the letters do not hide
# their cores.
contrast() {
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -depth 8 -format %c histogram:info:- 2>/dev/null |
    sort -rn | awk -v area=$(($4 * $5)) '
    function lin(c) { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4 }
    function lum(r, g, b) { return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b) }
    {
      if (!match($0, /\( *[0-9]+, *[0-9]+, *[0-9]+/)) next
      split(substr($0, RSTART + 1, RLENGTH - 1), c, ",")
      l = lum(c[1] + 0, c[2] + 0, c[3] + 0)
      if (++n == 1) { ground = l; next }
      hi = l > ground ? l : ground; lo = l > ground ? ground : l
      ratio[n] = (hi + 0.05) / (lo + 0.05); count[n] = $1 + 0
    }
    END {
      need = area / 400; if (need < 12) need = 12
      best = 1
      # Highest ratio first (a selection sort over a few hundred colours).
      for (k = 2; k <= n; k++) {
        top = k
        for (j = k + 1; j <= n; j++) if (ratio[j] > ratio[top]) top = j
        r = ratio[top]; ratio[top] = ratio[k]; ratio[k] = r
        q = count[top]; count[top] = count[k]; count[k] = q
        sum += count[k]
        if (sum >= need) { best = ratio[k]; break }
      }
      printf "%.2f\n", best
    }'
}

problems=()

# check_page LOOK PAGE: the controls of the page shown last.
check_page() {
  local look=$1 page=$2 width height
  # A page that goes while it is grabbed (the finish page after Return) is
  # no failure; a grab of a window that has gone must not hang.
  if ! timeout 15 import -window "$main" "$work/page.png" 2>/dev/null; then
    xdotool getwindowname "$main" >/dev/null 2>&1 && fail "cannot grab the window"
    return 0
  fi
  read -r width height < <(identify -format "%w %h\n" "$work/page.png")
  local kind control x y w h ratio minimum
  while read -r kind control x y w h; do
    [[ -n $kind ]] || continue
    if ((x < 0 || y < 0 || x + w > width || y + h > height)); then
      problems+=("$look $page: $kind $control at $x,$y ${w}x$h lies outside the page (${width}x$height)")
      continue
    fi
    [[ ($control == Back || $control == Cancel) && $installed == 1 ]] && continue
    # A field's label beside its box is text of the page, not a control.
    [[ $kind == *Label ]] && continue
    minimum=4.5
    [[ $kind == *Browse ]] && minimum=3
    ratio=$(contrast "$work/page.png" "$x" "$y" "$w" "$h")
    awk -v r="$ratio" -v m="$minimum" 'BEGIN { exit !(r >= m) }' ||
      problems+=("$look $page: $kind $control: contrast $ratio, below $minimum")
  done < <(page_controls)
}

# walk LOOK TREE TITLE: every page to the finish page.
walk() {
  local look=$1 tree=$2 title=$3 seen=0 waited=0 page
  installed=0
  rm -rf "$work/log"
  start_installer_on "$tree" -VARIABLE_INSTALL_DIR=/opt/zyndo-demo -VARIABLE_DEMO_PROTECT=1 \
    -VARIABLE_DEMO_PASSWORD=legible -VARIABLE_DEMO_LICENCE=1
  wait_log "GUI page 0 -1 Welcome"
  main=$(find_window "$title")
  while kill -0 "$pid" 2>/dev/null; do
    local now
    now=$(log_count "GUI page ")
    if ((now > seen)); then
      seen=$now
      waited=0
      page=$(cat "$work"/log/* | grep "GUI page " | tail -n 1 | sed 's/.*GUI page [-0-9]* [-0-9]* \([^ \r]*\).*/\1/')
      # A busy page is measured once its run has ended.
      if [[ $page == CopyProgress ]]; then
        wait_log "Main installation complete"
        installed=1
      fi
      sleep 1
      check_page "$look" "$page"
      keys Return
    fi
    waited=$((waited + 1))
    ((waited % 50 == 0)) && keys Return
    ((waited > 600)) && fail "$look: no page after $page for 60 s"
    sleep 0.1
  done
  wait_exit
  [[ $status -eq 0 ]] || fail "$look: exit status $status after the finish page"
  ((seen >= 5)) || fail "$look: only $seen pages"
}

if [[ $look == themed ]]; then
  walk themed "$source_dir/samples/demo" "Zyndo Demo Setup"
else
  mkdir -p "$work/twin"
  cp -a "$source_dir/samples/demo/." "$work/twin/"
  cp "$source_dir/tests/gui/data/demo-native/zyndo_install.xml" "$work/twin/"
  walk native "$work/twin" "Zyndo Demo \\(native\\) Setup"
fi

if ((${#problems[@]})); then
  printf '%s\n' "${problems[@]}" >&2
  fail "${#problems[@]} controls are hard to read or outside the page"
fi
echo "$name: $look: ok"
