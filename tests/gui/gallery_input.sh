#!/usr/bin/env bash
# The gallery's buttons answer the pointer, the keyboard and Alt, driven from
# outside with xdotool. Run under tests/support/with-xvfb:
#   gallery_input.sh GUI_GALLERY
set -euo pipefail
gallery=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/gallery_input.XXXXXX")
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "gallery_input: $*" >&2; echo "--- gallery output:" >&2; cat "$work/out" >&2; exit 1; }

# Waits until the gallery has printed a line matching $1.
await() {
  for _ in $(seq 1 200); do
    grep -qE "$1" "$work/out" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the gallery ended early"
    sleep 0.05
  done
  fail "no line matching '$1'"
}

"$gallery" --page buttons >"$work/out" 2>"$work/err" &
pid=$!
await '^ready$'

read -r ox oy < <(awk '$1 == "window" { print $2, $3 }' "$work/out")
# Controls get ids 1001, 1002, ... in the order the gallery lists them.
centre() {  # class state -> "x y id" on the screen
  awk -v c="$1" -v s="$2" -v ox="$ox" -v oy="$oy" '
    $1 == "control" { n++; if ($2 == c && $3 == s) { print ox + $4 + int($6 / 2), oy + $5 + int($7 / 2), 1000 + n; exit } }' \
    "$work/out"
}
events() { grep -c '^event ' "$work/out" || true; }

# A click on the normal dialog button.
read -r x y id < <(centre wxDialogButton normal)
xdotool mousemove "$x" "$y" click 1
await "^event button id=$id\$"

# Press on one button, release on another: the second is clicked.
read -r ax ay aid < <(centre wxSpecialDialogButton normal)
read -r bx by bid < <(centre wxSpecialDialogButton focused)
before=$(events)
xdotool mousemove "$ax" "$ay" sleep 0.1 mousedown 1 sleep 0.1 mousemove "$bx" "$by" sleep 0.1 mouseup 1
await "^event button id=$bid\$"
sleep 0.2
[[ $(events) -eq $((before + 1)) ]] || fail "press on $aid, release on $bid: expected one click"
grep -q "^event button id=$aid\$" "$work/out" && fail "the button the press began on was clicked"

# A disabled button ignores the pointer.
read -r dx dy did < <(centre wxDialogButton disabled)
before=$(events)
xdotool mousemove "$dx" "$dy" click 1 sleep 0.3
[[ $(events) -eq $before ]] || fail "the disabled button $did was clicked"

# The keyboard: give the focused-column dialog button the focus with a
# click, then Space clicks it again.
read -r fx fy fid < <(centre wxDialogButton focused)
xdotool mousemove "$fx" "$fy" click 1
await "^event button id=$fid\$"
before=$(events)
xdotool key space
for _ in $(seq 1 60); do [[ $(events) -gt $before ]] && break; sleep 0.05; done
[[ $(tail -n 1 "$work/out") == "event button id=$fid" ]] || fail "Space did not click $fid"

# Alt shows the mnemonic underlines: the button's pixels change.
xdotool mousemove 5 5
sleep 0.2
region() { import -window root -crop "${3}x${4}+${1}+${2}" "$5"; }
read -r nx ny nid < <(centre wxDialogButton normal)
region $((nx - 60)) $((ny - 15)) 120 30 "$work/before.png"
xdotool keydown alt
sleep 0.4
region $((nx - 60)) $((ny - 15)) 120 30 "$work/after.png"
xdotool keyup alt
differing=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
[[ ${differing%% *} -gt 0 ]] || fail "Alt changed nothing on the dialog button"
echo "gallery_input: pointer, keys and Alt answered"
exit 0
