#!/bin/sh
# Appends the window module to the linked installer executable, so that the
# executable carries it (app/graphical_module.h): the module's bytes, then a
# 64-byte footer of the magic, the size as 16 hexadecimal digits and the MD5
# digest of the bytes as 32.
#   carry_module.sh EXECUTABLE MODULE
set -eu
executable=$1
module=$2
size=$(stat -c %s "$module")
digest=$(md5sum "$module" | cut -c1-32)
[ "${#digest}" -eq 32 ] || { echo "carry_module.sh: no digest of $module" >&2; exit 1; }
cat "$module" >>"$executable"
printf 'ZYNDO-GUI-MODULE%016x%s' "$size" "$digest" >>"$executable"
