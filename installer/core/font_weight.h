// The font weight codes of the installation description, shared by the
// dialog model and the skinned controls' fonts.
#pragma once

#include <cstdint>

// 0 keep the font's own weight, 1 normal, 2 light, 3 bold.
enum FontWeightCode : int32_t {
    kFontWeightDefault = 0,
    kFontWeightNormal = 1,
    kFontWeightLight = 2,
    kFontWeightBold = 3,
};
