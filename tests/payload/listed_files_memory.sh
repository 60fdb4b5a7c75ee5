#!/usr/bin/env bash
# Unpack-only of many tiny listed files, from a payload image and from a
# directory tree, at 1x (6,250 files) and 16x (100,000): the run's peak
# memory (wait4's rusage, through time(1)) grows by a few hundred bytes per
# listed file, not by more than a kilobyte (a full record header, map nodes
# and path strings per file). Optimised builds only: under the sanitizers the test
# skips itself (their allocator's own bookkeeping would be measured).
#   listed_files_memory.sh <installer> <bulk_payload> optimised|sanitized
set -euo pipefail
installer=$1
bulk=$2
mode=$3
if [[ $mode != optimised ]]; then
  echo "skipped: peak memory means something in an optimised build only"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset ZYNDO_INSTALLER_DEBUG ZYNDO_INSTALLER_DIR DISPLAY WAYLAND_DISPLAY
export ZYNDO_INSTALLER_LOG_DIRECTORY=$work/logs
mkdir -p "$work/logs"

# peak <name> <installer arguments...>: unpacks into $work/<name>-out and
# prints the peak in KB; the unpacked file count must match.
peak() {
  local name=$1
  shift
  if ! /usr/bin/time -f %M -o "$work/$name.peak" "$installer" -gui=0 "$@" \
      -unpackInstall="$work/$name-out" >"$work/$name.log" 2>&1; then
    echo "the unpack $name failed:" >&2; tail -n 20 "$work/$name.log" >&2; exit 1
  fi
  tail -n 1 "$work/$name.peak"
}

declare -A kb
for files in 6250 100000; do
  mkdir -p "$work/p$files"
  # About 150 bytes a file.
  "$bulk" "$work/p$files" $((files * 150 / 1000000 + 1)) "$files" >/dev/null
  kb[image$files]=$(peak "image$files" -bin="$work/p$files/payload.ibin")
  kb[tree$files]=$(peak "tree$files" -fileTree="$work/p$files/tree")
  count=$(find "$work/image$files-out" -type f | wc -l)
  if ((count < files)); then echo "only $count of $files files were unpacked from the image"; exit 1; fi
  count=$(find "$work/tree$files-out" -type f | wc -l)
  if ((count < files)); then echo "only $count of $files files were unpacked from the tree"; exit 1; fi
done

# Holding a full record header, map nodes and path strings per file cost
# about 1,300 bytes; the run's own copy of its action log, a map of the
# targets it planned, copies of every name and repeated attribute value in
# the parsed description, a text block per file record and the description's
# text kept by a tree about 550 more, and a tree that held the description's
# text beside its parsed document and listing until the installer took the
# document about 20. The peak came next from the description's text held
# whole beside the document its parse fills (about 85 bytes a file): the
# parse now gives back the text it has passed, whether read from a tree's
# file or extracted from an image. What is left is mostly the parsed
# description and the file sets' records, at the moment the records are
# made beside the elements they then replace, and the run's own per-file
# work in flight (more with more threads): the description's texts; its
# tags and attributes held by 32-bit references (a listed file's tag and
# its two attributes in 36 bytes) until the file records, in 28 bytes, take
# their place; a loaded blob's records in 32 bytes that point at the
# description's alias and file name instead of copies of their own (about
# 23 bytes less), or a tree's listings in 16 bytes that refer to the
# description's own path and alias by 32-bit references; and later the
# run's table of planned targets in about 11.5 bytes a file. About 160
# bytes from an image and 120 from a tree on 6 cores (200 and 165 before
# the text was given back and the elements replaced).
status=0
limit=200  # bytes per listed file
for source in image tree; do
  small=${kb[${source}6250]}
  large=${kb[${source}100000]}
  per_file=$(( (large - small) * 1024 / (100000 - 6250) ))
  echo "$source: 6,250 files peak $small KB, 100,000 files peak $large KB: $per_file bytes per file"
  if ((per_file > limit)); then echo "$source: over $limit bytes per listed file"; status=1; fi
done
exit $status
