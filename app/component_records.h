// Entries of the information lists that the start-up layer gathers about
// embedded installations (components) for the `version` and
// `listComponents` outputs. They live in AllocVectors, which destroy their
// elements through the destructors; release() empties an entry by hand.
#pragma once

#include <cstdint>

#include "foundation/refstring.h"

// One component of the version-information query.
struct ComponentVersion {
    RefString alias;
    RefString name;
    RefString version;
    int32_t level = -1;

    // Releases the third, second and first string, leaving them null.
    void release() noexcept {
        version.release();
        name.release();
        alias.release();
    }
};

// One entry of the components-information query.
struct ComponentInfo {
    RefString name;
    RefString version;

    // Releases the second, then the first string, leaving them null.
    void release() noexcept {
        version.release();
        name.release();
    }
};
