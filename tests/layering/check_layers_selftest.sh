#!/bin/bash
# Runs the layer check over small trees: a clean one passes; an upward
# include, an upward library link and an upward test link each fail with a
# line naming the offender; an allowed exception passes; bad arguments are
# refused.
# Usage: check_layers_selftest.sh CHECK_SCRIPT
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
layers="base=base;base/inner=inner;top=top"
failures=0

fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}

# A tree where base < base/inner < top and every dependency points down.
makeTree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/base/inner" "$work/tree/top" "$work/tree/tests/inner"
    cd "$work/tree" || exit 1
    printf '#pragma once\n' >base/util.h
    printf '#include "base/util.h"\n#include <vector>\n' >base/inner/part.h
    printf '#include "base/inner/part.h"\n  #  include "base/util.h"\n' >top/main.cpp
    printf '#include "base/inner/part.h"\n' >tests/inner/test_part.cpp
    printf 'zyndo_library(base ${CMAKE_CURRENT_SOURCE_DIR} DEPS Threads::Threads)\n' >base/CMakeLists.txt
    printf 'zyndo_library(inner ${CMAKE_CURRENT_SOURCE_DIR}\n  DEPS base   # the base\n  PkgConfig::X)\n' \
        >base/inner/CMakeLists.txt
    printf 'zyndo_library(top ${CMAKE_CURRENT_SOURCE_DIR} DEPS inner base)\n' >top/CMakeLists.txt
    printf 'zyndo_tests(inner inner payload_writer)\ntarget_link_libraries(inner_test_part PRIVATE base)\n' \
        >tests/inner/CMakeLists.txt
    cd - >/dev/null || exit 1
}

# expectResult LABEL STATUS PATTERN [EXCEPTIONS]: runs the check over the
# tree and wants STATUS and, when PATTERN is not empty, a matching line.
expectResult() {
    local label=$1 status=$2 pattern=$3 output result
    output=$(bash "$check" "$work/tree" "$layers" "${4-}" 2>&1)
    result=$?
    [[ $result -eq $status ]] || fail "$label: exit status $result, wanted $status; output: $output"
    if [[ -n $pattern ]] && ! grep -qE -- "$pattern" <<<"$output"; then
        fail "$label: no line matching '$pattern' in: $output"
    fi
}

makeTree
expectResult "clean tree" 0 "points down"

makeTree
printf '#include "top/api.h"\n' >>"$work/tree/base/util.h"
expectResult "upward include" 1 '^base/util.h:2 includes top/api.h: base may not use top'

makeTree
printf '#include "base/inner/part.h"\n' >"$work/tree/base/lower.cpp"
expectResult "include from a deeper folder's layer" 1 '^base/lower.cpp:1 includes base/inner/part.h: base may not use inner'

makeTree
printf '#include "top/api.h"\n' >>"$work/tree/tests/inner/test_part.cpp"
expectResult "upward include in a test" 1 '^tests/inner/test_part.cpp:2 includes top/api.h: inner may not use top'

makeTree
printf 'target_link_libraries(inner PUBLIC\n  top)\n' >>"$work/tree/base/inner/CMakeLists.txt"
expectResult "upward link" 1 '^base/inner/CMakeLists.txt: inner links top: inner may not use top'

makeTree
printf 'zyndo_library(base ${CMAKE_CURRENT_SOURCE_DIR} DEPS top)\n' >"$work/tree/base/CMakeLists.txt"
expectResult "upward library dependency" 1 '^base/CMakeLists.txt: base links top'

makeTree
printf 'target_link_libraries(inner_test_part PRIVATE -Wl,--start-group inner top -Wl,--end-group)\n' \
    >>"$work/tree/tests/inner/CMakeLists.txt"
expectResult "upward test link" 1 '^tests/inner/CMakeLists.txt: inner_test_part links top: inner may not use top'

makeTree
printf '# target_link_libraries(inner PUBLIC top)\n' >>"$work/tree/base/inner/CMakeLists.txt"
expectResult "a comment is no link" 0 ""

makeTree
printf 'target_link_libraries(inner PUBLIC top)\n' >>"$work/tree/base/inner/CMakeLists.txt"
printf '#include "top/api.h"\n' >>"$work/tree/base/inner/part.h"
expectResult "allowed exception" 0 "" "inner>top"
expectResult "exception for another pair" 1 "inner links top" "base>top"

makeTree
output=$(bash "$check" "$work/tree" "base" 2>&1)
[[ $? -eq 2 ]] || fail "a layer without folder=target is refused: $output"
output=$(bash "$check" "$work/missing" "$layers" 2>&1)
[[ $? -eq 2 ]] || fail "a missing source folder is refused: $output"

if [[ $failures -gt 0 ]]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "All cases passed"
