#!/usr/bin/env bash
# The gallery's pages of the two-state controls, bars and text views, and its
# scrolling-text dialog, come up and report their controls. Runs under
# tests/support/with-xvfb; $1 is the gui_gallery executable.
set -euo pipefail
gallery=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '# Notice\n\nRead **this**.\n' > "$work/message.md"

expect() {  # expect OUTPUT PATTERN...
  local output=$1; shift
  for pattern in "$@"; do
    grep -q -- "$pattern" <<<"$output" || { echo "missing: $pattern"; echo "$output"; exit 1; }
  done
}

out=$("$gallery" --page toggles --exit-after 800)
expect "$out" "^control wxSpecialCheckBox disabled-checked" "^control wxSpecialRadioButton checked" \
  "^control wxCustomCheckBox normal" "^control wxCustomRadioButton checked" \
  "^control wxCustomProgressBar 50" "^control wxSpecialProgressBar 100" "^control NativeWxProgressBar 50" "^ready"
out=$("$gallery" --page text --exit-after 800)
expect "$out" "^control WxRichEditTranslator" "^control wxRTFCallback" "^control InstallerHTMLWindow" "^ready"
out=$("$gallery" --message "$work/message.md" --exit-after 800)
expect "$out" "^control ScrollTextDialog shown 0 0 800 600" "^ready"
echo "gallery pages: ok"
