#!/usr/bin/env bash
# Unpack-only of a solid payload several times larger than the solid window
# (24 MiB), with files far larger than the window among many small ones:
# every file comes out as in the tree, and in an optimised build the run's
# peak memory (wait4's rusage, through time(1)) stays under 64 MB, far below
# the payload's size and below what holding the large files whole would take.
#   solid_unpack_memory.sh <installer> <bulk_payload> optimised|sanitized
set -euo pipefail
installer=$1
bulk=$2
mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $mode == optimised ]]; then
  megabytes=192 files=3000 large=4 large_mb=48 limit_kb=65536
else
  # Under the sanitizers only the files are checked: their allocator keeps
  # freed memory aside, so the peak says nothing about the window.
  megabytes=48 files=600 large=1 large_mb=24 limit_kb=0
fi
"$bulk" "$work" "$megabytes" "$files" solid "$large" "$large_mb" >/dev/null

unset ZYNDO_INSTALLER_DEBUG ZYNDO_INSTALLER_DIR DISPLAY WAYLAND_DISPLAY
export ZYNDO_INSTALLER_LOG_DIRECTORY=$work/logs
mkdir -p "$work/logs"
if ! /usr/bin/time -f %M -o "$work/peak" "$installer" -gui=0 -bin="$work/payload.ibin" \
    -unpackInstall="$work/out" >"$work/run.log" 2>&1; then
  echo "the unpack failed:"; tail -n 40 "$work/run.log"; exit 1
fi

# Every file of the tree, byte for byte (the unpack may add its own files).
if diff -rq "$work/tree/files" "$work/out" | grep -v "^Only in $work/out"; then
  echo "the unpacked files differ from the tree"; exit 1
fi
count=$(find "$work/out" -type f | wc -l)
expected=$(find "$work/tree/files" -type f | wc -l)
if ((count < expected)); then
  echo "only $count of $expected files were unpacked"; exit 1
fi

peak=$(tail -n 1 "$work/peak")
image_kb=$(( $(stat -c %s "$work/payload.ibin") / 1024 ))
echo "unpacked $expected files from a solid image of $image_kb KB; peak memory $peak KB"
if ((limit_kb > 0 && peak > limit_kb)); then
  echo "peak memory $peak KB is over $limit_kb KB"; exit 1
fi
