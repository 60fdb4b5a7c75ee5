// Builds image files in memory for the image decoder tests and benchmarks:
// PNG of every colour type and depth, JPEG of 1, 3 and 4 components, the raw
// format, headers that announce oversized images, and damaged copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image_writer {

using Bytes = std::vector<uint8_t>;

// The sample that pixel (x, y) has in channel c at `bitDepth` bits (1, 2, 4,
// 8 or 16): a fixed pattern that reaches every value of small depths.
uint32_t PatternSample(int x, int y, int channel, int bitDepth);

// Palette entry i of palette images: red, green, blue, and its tRNS alpha.
void PaletteEntry(int index, uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t& alpha);

struct PngLayout {
    int width = 4;
    int height = 3;
    int colourType = 2;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    bool withTransparency = false;  // a tRNS chunk (palette images: every entry's alpha)
};

// A PNG whose samples are PatternSample (palette images: index =
// PatternSample(x, y, 0, depth)).
Bytes WritePng(const PngLayout& layout);

// A PNG of 8-bit RGBA pixels (4 bytes a pixel, rows from the top); without
// alpha when `withAlpha` is false (the alpha bytes are then ignored).
Bytes WritePngRgba(int width, int height, const std::vector<uint8_t>& rgba, bool withAlpha);

// A JPEG of `components` (1 grey, 3 RGB, 4 CMYK written as is) where every
// pixel is `sample(x, y, c)`; quality 0..100.
Bytes WriteJpeg(int width, int height, int components, int quality, bool progressive,
                uint8_t (*sample)(int x, int y, int c));

// The raw format: width, height, then 0xAARRGGBB words, little-endian.
Bytes WriteRaw(int width, int height, const std::vector<uint32_t>& argb);

// A PNG signature and an IHDR chunk (with its CRC) announcing width x height
// RGB 8-bit, followed by nothing else.
Bytes PngHeaderOnly(uint32_t width, uint32_t height);

// A copy of `jpeg` whose frame header announces width x height.
Bytes PatchJpegSize(const Bytes& jpeg, uint16_t width, uint16_t height);

// Damaged copies: the first `length` bytes; one byte xor-ed with 0xFF.
Bytes Truncated(const Bytes& data, size_t length);
Bytes Flipped(const Bytes& data, size_t offset);

}  // namespace image_writer
