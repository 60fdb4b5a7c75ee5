// ListMarkerStack: the markers of nested lists ("- ", "1. ", "a. ") for the
// translators that write list markers themselves (terminal text, rich text).
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/string_buffer.h"

class ListMarkerStack {
public:
    struct Level {
        int32_t counter = 0;
        int32_t kind = 0;  // 0 bullet, 1 numbered, 2 alphabetic
    };

    // Empty stack; `bullet` marks the items of bullet lists.
    void init(char bullet);
    // Opens a list of `kind` with its counter at 0.
    void push(int32_t kind);
    // Closes the innermost list (its counter becomes -1); the new depth.
    // Nothing at depth 0.
    int32_t pop();
    // Writes the innermost list's next marker and a blank, and advances its
    // counter: "1. ", "a. " (no wrap after 'z'), or the bullet. Nothing at depth 0.
    void writeMarker(StringBuffer& buffer);
    // The number of open lists.
    int32_t depth() const noexcept { return depth_; }
    // The innermost level; only while depth() > 0.
    const Level& innermost() const noexcept { return levels_[depth_ - 1]; }

private:
    char bullet_ = '-';
    int32_t depth_ = 0;
    DynArray<Level> levels_{16};
};
