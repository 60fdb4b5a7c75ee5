#!/usr/bin/env bash
# Whole-program checks of actionsprobe's record commands.
#   probe_records.sh ACTIONSPROBE
# Backup: a deleted file comes back byte for byte, an edited one is left.
# Environment (root, private mount namespace, tmpfs over /etc/profile.d): a
# value with quotes, '$', a backquote and a backslash reaches a login shell
# unchanged; a value with a line break is refused; an append to PATH extends
# the login shell's PATH.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- backup ---------------------------------------------------------------
mkdir -p "$work/tree/sub"
head -c 100000 /dev/urandom > "$work/tree/sub/binary"
cp "$work/tree/sub/binary" "$work/binary.expected"
printf 'original\n' > "$work/tree/edited"
"$probe" backup create "$work/archive" "$work/tree/sub/binary" "$work/tree/edited" > "$work/create.out"
rm -rf "$work/tree/sub"
printf 'changed by the user\n' > "$work/tree/edited"
"$probe" backup restore "$work/archive" > "$work/restore.out"
expected=$(printf 'Restore %s\nLeft %s' "$work/tree/sub/binary" "$work/tree/edited")
[[ "$(cat "$work/restore.out")" == "$expected" ]] || fail "restore printed: $(cat "$work/restore.out")"
cmp -s "$work/tree/sub/binary" "$work/binary.expected" || fail "restored file differs"
[[ "$(cat "$work/tree/edited")" == "changed by the user" ]] || fail "edited file was overwritten"

# ---- environment ----------------------------------------------------------
if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null || [[ ! -d /etc/profile.d ]]; then
  echo "environment checks skipped: needs root and a private mount namespace"
  exit 77
fi
export PROBE="$probe" WORK="$work"
unshare -m --propagation private bash -euo pipefail -c '
fail() { echo "FAIL: $*" >&2; exit 1; }
mount -t tmpfs tmpfs /etc/profile.d
value="a \"quoted\" \$HOME \`id\` back\\slash '\''single'\'' bang!"
out=$("$PROBE" env set ZYNDO_PROBE_VALUE "$value")
[[ "$out" == "ADDVAR ZYNDO_PROBE_VALUE"$'\''\n'\''"flush "* ]] || fail "set printed: $out"
got=$(env -i sh -c ". /etc/profile.d/zyndo.sh; printf %s \"\$ZYNDO_PROBE_VALUE\"")
[[ "$got" == "$value" ]] || fail "sh read: $got"
got=$(env -i csh -fc "source /etc/profile.d/zyndo.csh; printenv ZYNDO_PROBE_VALUE")
[[ "$got" == "$value" ]] || fail "csh read: $got"

if "$PROBE" env set ZYNDO_PROBE_BROKEN "$(printf "a\nexport EVIL=1")" > /dev/null 2>&1; then fail "a line break was accepted"; fi
grep -q ZYNDO_PROBE_BROKEN /etc/profile.d/zyndo.sh && fail "a refused value reached the profile"

out=$("$PROBE" env append PATH /opt/zyndo/bin --path | head -1)
[[ "$out" == "ADD PATH"$'\''\t'\''"/opt/zyndo/bin" ]] || fail "append printed: $out"
got=$(env -i PATH=/usr/bin:/bin sh -c ". /etc/profile.d/zyndo.sh; printf %s \"\$PATH\"")
[[ "$got" == "/usr/bin:/bin:/opt/zyndo/bin" ]] || fail "login PATH: $got"

"$PROBE" env undo "ADDVAR ZYNDO_PROBE_VALUE" > /dev/null
grep -q ZYNDO_PROBE_VALUE /etc/profile.d/zyndo.sh && fail "undo left the line"
exit 0
'
echo "actionsprobe record checks passed"
