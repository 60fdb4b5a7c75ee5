#!/bin/sh
# Whole-program checks of actionsprobe: registering samples/demo in a private
# /var/log and running a program as the starting user (from the SUDO_
# variables) with only that user's groups. Needs root for the private mount
# namespace and the change of identity; skipped (77) otherwise.
probe=$1
demo=$2
[ "$(id -u)" = 0 ] || exit 77
unshare -m true 2>/dev/null || exit 77
fail() { echo "FAILED: $*" >&2; exit 1; }

unshare -m sh -ec '
  probe=$1; demo=$2
  mount -t tmpfs tmpfs /var/log
  [ "$("$probe" --fileTree "$demo" installed 2>/dev/null)" = 0 ]
  "$probe" --fileTree "$demo" register 2>/dev/null
  grep -qx "Zyndo Demo=/opt/zyndo-demo" /var/log/zyndo_installs
  grep -qx "Zyndo Demo=\[UN\]/opt/zyndo-demo/uninstall/uninstall -uninstallApp=\"Zyndo Demo\" -log=\"/var/log/zyndo-demo.log\"" /var/log/zyndo_installs
  [ "$("$probe" --fileTree "$demo" installed 2>/dev/null)" = 1 ]
  [ "$("$probe" --fileTree "$demo" unregister 2>/dev/null)" = 1 ]
  [ "$("$probe" --fileTree "$demo" installed 2>/dev/null)" = 0 ]
' sh "$probe" "$demo" || fail "registering samples/demo"

groups=$(SUDO_COMMAND=probe SUDO_USER=nobody SUDO_UID=65534 SUDO_GID=65534 "$probe" run --wait --capture -- id -G) ||
  fail "run as the starting user"
[ "$groups" = 65534 ] || fail "id -G printed '$groups'"
[ "$("$probe" run --as-root --wait --capture -- id -u)" = 0 ] || fail "run as root"

"$probe" run --wait -- sh -c 'exit 300' 2>/dev/null
[ $? = 44 ] || fail "exit status of a failing program"
[ "$("$probe" run --wait --capture --stdin-bytes 200000 -- wc -c)" = 200000 ] || fail "standard input"
"$probe" open 'javascript:alert(1)' 2>/dev/null && fail "javascript: was opened"
exit 0
