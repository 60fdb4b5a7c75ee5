#!/bin/bash
# actionsprobe over the run-actions fixture: run actions (one program as the
# starting user nobody, one as root, directories with their modes, a file
# from the payload), then a file modification and a shortcut whose argument
# holds a backquoted command, both undone to the original bytes.
# Needs root (identity change); skipped (77) otherwise.
set -u
probe=$1
data=$2
[ "$(id -u)" = 0 ] || exit 77
id nobody >/dev/null 2>&1 || exit 77
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
cp "$data/target.txt" "$data/modification.txt" "$root/"
fail() { echo "FAIL: $*"; exit 1; }

export SUDO_COMMAND=probe SUDO_USER=nobody SUDO_UID=65534 SUDO_GID=65534
out=$("$probe" --set "ROOT=$root" --fileTree "$data" runfiles Act) || fail "runfiles exited $?"
[ "$out" = "result=0" ] || fail "runfiles answered: $out"
[ "$(cat "$root/public/user-id")" = 65534 ] || fail "the program did not run as the starting user"
[ "$(cat "$root/private/root-id")" = 0 ] || fail "the AsRoot program did not run as root"
[ "$(stat -c %a "$root/public")" = 777 ] || fail "public mode $(stat -c %a "$root/public")"
[ "$(stat -c %a "$root/private")" = 700 ] || fail "private mode"
[ "$(stat -c %a "$root/private/deep")" = 700 ] || fail "deep mode"
[ "$(cat "$root/etc/settings.conf")" = "root=$root" ] || fail "settings content"
[ "$(stat -c %a "$root/etc/settings.conf")" = 600 ] || fail "settings mode"

out=$("$probe" --set "ROOT=$root" --fileTree "$data" steps "$root/action.log") || fail "steps exited $?"
echo "$out" | grep -q '^steps=0 0 0 0 0$' || fail "steps answered: $out"
echo "$out" | grep -q 'Firewall: Service is NOT switched on' || fail "no firewall line: $out"
grep -q "^MODIFYFILE	ADDAFTER	$root/target.txt	$root/modification.txt" "$root/action.log" || fail "no MODIFYFILE record"
grep -q "^SHORTCUT	SHORTCUT	$root/menu/Run Me" "$root/action.log" || fail "no SHORTCUT record"
printf 'first line\r\nanchor\r\ninserted one\r\ninserted two\r\nlast line' | cmp -s - "$root/target.txt" || fail "modified text"
(cd / && /bin/bash "$root/menu/Run Me") || fail "the shortcut failed"
[ -e "$root/a\`touch" ] && [ -e "$root/pwned\`b" ] || fail "the shortcut's arguments: $(ls "$root")"
[ ! -e "$root/pwned" ] || fail "the backquoted command ran"

out=$("$probe" undo "$root/action.log") || fail "undo exited $?"
[ "$(echo "$out" | tail -n 1)" = "undone=2 failed=0" ] || fail "undo answered: $out"
cmp -s "$data/target.txt" "$root/target.txt" || fail "undo did not restore the bytes"
[ ! -e "$root/menu/Run Me" ] || fail "the shortcut is still there"
echo PASS
