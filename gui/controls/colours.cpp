/*
 * Mixes opaque colours channel by channel and measures how well two of them contrast.
 * ColourFromARGB unpacks a theme value and hands its opacity to BlendColours as the weight, while
 * BlendColourArray sums five weighted cells itself but truncates in the same way. The contrast
 * functions turn 8-bit channels into linear light, then luminance, then a ratio, on which
 * LegibleColour chooses between a colour and its fallback. Nothing is kept between calls.
 */
#include "gui/controls/colours.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

unsigned char blendChannel(unsigned char a, unsigned char b, float f) {
    // The same order of operations as the reference: b x (1 - f) + a x f.
    float v = static_cast<float>(b) * (1.0f - f) + static_cast<float>(a) * f;
    // Fractions are cut, not rounded: a = 255, b = 0, f = 0.5 gives 127.5 and so 127.
    return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
}

}  // namespace

wxColour BlendColours(const wxColour& c1, const wxColour& c2, float f) {
    return wxColour(blendChannel(c1.Red(), c2.Red(), f), blendChannel(c1.Green(), c2.Green(), f),
                    blendChannel(c1.Blue(), c2.Blue(), f), 255);
}

wxColour ColourFromARGB(uint32_t value, const wxColour& base) {
    wxColour colour(static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                    static_cast<unsigned char>((value >> 16) & 0xFF), 255);
    // kUnsetColourValue has a top byte of 0, so its opacity is 0 and the result is `base`.
    float opacity = static_cast<float>(value >> 24) / 255.0f;
    return BlendColours(colour, base, opacity);
}

void BlendColourArray(wxColour* grid, int columns, int rows, float f) {
    if (!grid || columns <= 0 || rows <= 0) return;
    // Written as a negated range test so that a NaN factor also becomes 0.2.
    if (!(f >= 0.0f && f <= 1.0f)) f = 0.2f;
    // The weights add up to 1 (f + 4 x side), so an evenly coloured area keeps its brightness.
    // With f = 0.2 all five weights are 0.2.
    const float side = 0.25f - 0.25f * f;
    // The pass overwrites `grid` as it goes; reading from a copy keeps already smoothed cells out
    // of their neighbours' sums.
    const std::vector<wxColour> copy(grid, grid + static_cast<size_t>(columns) * rows);
    auto at = [&](int x, int y) -> const wxColour& {
        // Clamping makes a missing neighbour the cell itself: a corner cell counts with f + 2 x
        // side, which is 0.6 for f = 0.2.
        x = std::clamp(x, 0, columns - 1);
        y = std::clamp(y, 0, rows - 1);
        return copy[static_cast<size_t>(y) * columns + x];
    };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const wxColour& c = at(x, y);
            const wxColour& n0 = at(x, y + 1);
            const wxColour& n1 = at(x + 1, y);
            const wxColour& n2 = at(x, y - 1);
            const wxColour& n3 = at(x - 1, y);
            auto channel = [&](unsigned char (wxColour::*get)() const) {
                float v = static_cast<float>((c.*get)()) * f + static_cast<float>((n0.*get)()) * side +
                          static_cast<float>((n1.*get)()) * side + static_cast<float>((n2.*get)()) * side +
                          static_cast<float>((n3.*get)()) * side;
                return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
            };
            grid[static_cast<size_t>(y) * columns + x] =
                wxColour(channel(&wxColour::Red), channel(&wxColour::Green), channel(&wxColour::Blue), 255);
        }
    }
}

namespace {

double linearChannel(unsigned char value) {
    const double c = value / 255.0;
    // The sRGB curve is a straight line near black: channel value 10 (0.039) takes the division,
    // 11 (0.043) the power.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const wxColour& colour) {
    return 0.2126 * linearChannel(colour.Red()) + 0.7152 * linearChannel(colour.Green()) +
           0.0722 * linearChannel(colour.Blue());
}

}  // namespace

double ContrastRatio(const wxColour& a, const wxColour& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Ordering by luminance makes the argument order irrelevant, and the 0.05 keeps the divisor
    // above zero for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsLegible(const wxColour& colour, const wxColour& ground) {
    return ContrastRatio(colour, ground) >= kLegibleContrast;
}

wxColour LegibleColour(const wxColour& colour, const wxColour& ground, const wxColour& fallback) {
    // An invalid fallback also returns `colour`, so a bad replacement is never handed out.
    if (!colour.IsOk() || !ground.IsOk() || !fallback.IsOk()) return colour;
    return IsLegible(colour, ground) ? colour : fallback;
}
