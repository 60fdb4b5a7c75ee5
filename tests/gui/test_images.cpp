// Image decoding and processing without a display: the decoders on every
// PNG colour type and depth, JPEG components, the raw format, oversized and
// damaged data; fitting, resampling and the pixel operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"
#include "gui/controls/images.h"
#include "image_writer.h"

namespace iw = image_writer;

namespace {

// PNG, JPEG and raw bytes all enter here, so the decoder is chosen from the data. The error chain
// is not visible on this path: a failure shows only as an image whose IsOk() is false.
wxImage load(const iw::Bytes& bytes) { return LoadImageArray(bytes.data(), static_cast<uint32_t>(bytes.size())); }

struct Rgba {
    int r, g, b, a;
};

Rgba pixel(const wxImage& image, int x, int y) {
    // The -1 is a value no alpha byte can have, so an image without an alpha channel is told apart
    // from a fully opaque one with 255.
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y), image.HasAlpha() ? image.GetAlpha(x, y) : -1};
}

// What the decoder must give for a PNG sample of `depth` bits.
int expand(uint32_t v, int depth) {
    // Sixteen-bit samples are scaled by 256 and cut to a byte: 32768 gives 128.002 and so 128,
    // while 65535 gives 256 and needs the clamp to 255.
    if (depth == 16) {
        float f = static_cast<float>(v) / 65535.0f * 256.0f;
        return static_cast<int>(std::floor(std::fmin(std::fmax(f, 0.0f), 255.0f)));
    }
    // The division is exact for the depths 1, 2, 4 and 8, because 255 is a multiple of 1, 3, 15
    // and 255. A 2-bit sample of 1 becomes 85, a 4-bit sample of 1 becomes 17.
    return static_cast<int>(v * 255 / ((1u << depth) - 1));
}

// Sets the global DisplayScale for one scope. The destructor puts the old value back even when an
// ASSERT leaves the test early, so later tests do not inherit the scale. Nested guards undo
// themselves in reverse order.
class ScaleGuard {
public:
    // The old scale must be read in the initialiser list, before the body overwrites the global.
    explicit ScaleGuard(double scale) : kept_(DisplayScale) { DisplayScale = scale; }
    ~ScaleGuard() { DisplayScale = kept_; }

private:
    double kept_;
};

}  // namespace

// ---- PNG --------------------------------------------------------------------------

struct PngCase {
    const char* label;
    // The colour type number as the PNG header stores it: 0 grey, 2 RGB, 3 palette, 6 RGBA. Type
    // 4, grey with alpha, is refused and is tested with the failures.
    int colourType;
    int depth;
    bool interlaced;
    // Asks for a transparency chunk: a list of alphas for a palette image, a single transparent
    // colour for an RGB one.
    bool transparency;
};

// Writes one picture per case from a known sample pattern, decodes it and works out each expected
// pixel again from the same pattern. The decoder is thus compared with arithmetic, not with stored
// images.
TEST(ImageDecoders, PngEveryAcceptedColourTypeAndDepth) {
    const PngCase cases[] = {
        {"grey 1", 0, 1, false, false},   {"grey 2", 0, 2, false, false},  {"grey 4", 0, 4, false, false},
        {"grey 8", 0, 8, false, false},   {"grey 16", 0, 16, false, false}, {"grey 8 adam7", 0, 8, true, false},
        {"rgb 8", 2, 8, false, false},    {"rgb 16", 2, 16, false, false},  {"rgb 8 adam7", 2, 8, true, false},
        {"rgb 8 trns", 2, 8, false, true}, {"palette 1", 3, 1, false, false}, {"palette 2", 3, 2, false, false},
        {"palette 4", 3, 4, false, false}, {"palette 8", 3, 8, false, false}, {"palette 8 trns", 3, 8, false, true},
        {"palette 4 trns adam7", 3, 4, true, true}, {"rgba 8", 6, 8, false, false}, {"rgba 16", 6, 16, false, false},
        {"rgba 16 adam7", 6, 16, true, false},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.label);
        iw::PngLayout layout;
        // 13 x 9 is no multiple of 8 on either side, so a 1-bit row ends inside its second byte
        // and the interlace passes meet incomplete blocks.
        layout.width = 13;
        layout.height = 9;
        layout.colourType = c.colourType;
        layout.bitDepth = c.depth;
        layout.interlaced = c.interlaced;
        layout.withTransparency = c.transparency;
        const wxImage image = load(iw::WritePng(layout));
        ASSERT_TRUE(image.IsOk());
        ASSERT_EQ(image.GetWidth(), 13);
        ASSERT_EQ(image.GetHeight(), 9);
        // Alpha comes either from the RGBA samples or from the transparency chunk; in the other
        // cases the image must have no alpha channel at all.
        const bool alphaExpected = c.colourType == 6 || c.transparency;
        EXPECT_EQ(image.HasAlpha(), alphaExpected);
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 13; ++x) {
                Rgba want{};
                if (c.colourType == 3) {
                    uint8_t r, g, b, a;
                    // A palette sample is an index, so it is looked up as it is and not spread to
                    // 0..255 like the other samples.
                    iw::PaletteEntry(static_cast<int>(iw::PatternSample(x, y, 0, c.depth)), r, g, b, a);
                    want = {r, g, b, c.transparency ? a : -1};
                } else if (c.colourType == 0) {
                    // One grey sample must appear in all three colour channels.
                    const int v = expand(iw::PatternSample(x, y, 0, c.depth), c.depth);
                    want = {v, v, v, -1};
                } else {
                    want = {expand(iw::PatternSample(x, y, 0, c.depth), c.depth),
                            expand(iw::PatternSample(x, y, 1, c.depth), c.depth),
                            expand(iw::PatternSample(x, y, 2, c.depth), c.depth),
                            c.colourType == 6 ? expand(iw::PatternSample(x, y, 3, c.depth), c.depth) : -1};
                }
                if (c.transparency && c.colourType == 2) {
                    // The transparent colour is expected to be that of pixel (0, 0), so each pixel
                    // of the same colour becomes transparent, wherever it lies, and the rest
                    // become 255. Depth 8 is written out because the only RGB case with
                    // transparency has 8 bits.
                    const bool key = iw::PatternSample(x, y, 0, 8) == iw::PatternSample(0, 0, 0, 8) &&
                                     iw::PatternSample(x, y, 1, 8) == iw::PatternSample(0, 0, 1, 8) &&
                                     iw::PatternSample(x, y, 2, 8) == iw::PatternSample(0, 0, 2, 8);
                    want.a = key ? 0 : 255;
                }
                const Rgba got = pixel(image, x, y);
                // ASSERT ends the whole test at the first wrong channel. With EXPECT one decoder
                // error could print up to 117 pixels for every case.
                ASSERT_EQ(got.r, want.r) << x << "," << y;
                ASSERT_EQ(got.g, want.g) << x << "," << y;
                ASSERT_EQ(got.b, want.b) << x << "," << y;
                ASSERT_EQ(got.a, want.a) << x << "," << y;
            }
        }
    }
}

struct PngErrorCase {
    const char* label;
    iw::Bytes data;
    // Asks for a null pointer explicitly, because data() of an empty vector may be null or not.
    bool nullData;
    int32_t code;
    const char* message;
};

// Calls the PNG decoder directly, since only the error chain carries the code and the message. The
// cases expect 3 for damaged data, 4 for null input or a size over the limit, and 5 for an
// unsupported format.
TEST(ImageDecoders, PngFailuresCarryTheirCodes) {
    iw::PngLayout greyAlpha;
    greyAlpha.colourType = 4;
    iw::PngLayout rgb;
    rgb.width = 40;
    rgb.height = 40;
    const iw::Bytes good = iw::WritePng(rgb);
    // Offset 5 lies in the 8-byte signature. Offset 30 lies in the IHDR checksum, which takes
    // bytes 29 to 32 after 8 bytes of signature, 4 of length, 4 of type and 13 of data. The 5000 x
    // 5000 case has both sides under 6400, so it is the 25,000,000 pixels together that are too
    // many.
    const PngErrorCase cases[] = {
        {"null data", {}, true, 4, "Can't read NULL PNG data"},
        {"signature mismatch", iw::Flipped(good, 5), false, 3, "error in file format"},
        {"grey with alpha", iw::WritePng(greyAlpha), false, 5, "format is not supported"},
        {"ends after the signature", iw::Truncated(good, 8), false, 3, "error in file format"},
        {"ends inside the pixels", iw::Truncated(good, good.size() - 30), false, 3, "error in file format"},
        {"damaged IHDR crc", iw::Flipped(good, 30), false, 3, "error in file format"},
        {"100000 x 100000", iw::PngHeaderOnly(100000, 100000), false, 4, "Image too large: 100000 x 100000"},
        {"6400 x 1", iw::PngHeaderOnly(6400, 1), false, 4, "Image too large: 6400 x 1"},
        {"5000 x 5000 pixels", iw::PngHeaderOnly(5000, 5000), false, 4, "Image too large: 5000 x 5000"},
    };
    for (const PngErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        wxImageBuffer sink;
        ErrorChain err;
        LoadPNGArray(err, c.nullData ? nullptr : c.data.data(), static_cast<uint32_t>(c.data.size()), sink);
        // Must stop here when there is no error, because the next lines read through err.head().
        ASSERT_TRUE(err);
        EXPECT_EQ(err.head()->code, c.code);
        EXPECT_STREQ(err.head()->message, c.message);
        // The same bytes must also fail through the general entry, where the caller sees just an
        // invalid image. The null case has no bytes to send there.
        if (!c.nullData) {
            EXPECT_FALSE(load(c.data).IsOk());
        }
    }
    // The size limit itself decodes.
    iw::PngLayout edge;
    // 6399 is the largest accepted side: the table above refuses 6400 x 1, so the two together pin
    // the limit to one pixel.
    edge.width = 6399;
    edge.height = 1;
    EXPECT_EQ(load(iw::WritePng(edge)).GetWidth(), 6399);
}

// ---- JPEG -------------------------------------------------------------------------

namespace {
// Each component has one value over the whole picture. Flat areas lose next to nothing in JPEG
// compression, so a small tolerance is enough to tell the channels apart and to notice swapped
// ones.
uint8_t solidSample(int, int, int c) { return static_cast<uint8_t>(c == 0 ? 200 : c == 1 ? 100 : c == 2 ? 50 : 180); }
// Values wrap at 256: x 60, y 20, c 1 gives 180 + 100 + 40 = 320 and so 64. This puts sharp steps
// in the picture.
uint8_t gradientSample(int x, int y, int c) { return static_cast<uint8_t>((x * 3 + y * 5 + c * 40) & 0xFF); }
}  // namespace

// One component must be copied to red, green and blue, three give a plain colour image, and a
// fourth is delivered as alpha and must be the sole reason for an alpha channel.
TEST(ImageDecoders, JpegComponents) {
    struct Case {
        const char* label;
        int components;
        bool progressive;
        Rgba want;
    } const cases[] = {
        {"grey", 1, false, {200, 200, 200, -1}},
        {"rgb", 3, false, {200, 100, 50, -1}},
        {"rgb progressive", 3, true, {200, 100, 50, -1}},
        {"four components: the fourth is alpha", 4, false, {200, 100, 50, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const wxImage image = load(iw::WriteJpeg(24, 16, c.components, 95, c.progressive, solidSample));
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetWidth(), 24);
        EXPECT_EQ(image.GetHeight(), 16);
        EXPECT_EQ(image.HasAlpha(), c.components == 4);
        const Rgba got = pixel(image, 11, 7);
        // JPEG is lossy and converts colours on the way, so the channels are compared with a
        // margin of 3 instead of exactly.
        EXPECT_NEAR(got.r, c.want.r, 3);
        EXPECT_NEAR(got.g, c.want.g, 3);
        EXPECT_NEAR(got.b, c.want.b, 3);
        // A stored alpha goes through the lossy coding too and gets the same margin; the -1 for no
        // alpha is a marker and must match exactly.
        if (c.components == 4)
            EXPECT_NEAR(got.a, c.want.a, 3);
        else
            EXPECT_EQ(got.a, -1);
    }
}

TEST(ImageDecoders, JpegFailures) {
    const iw::Bytes good = iw::WriteJpeg(64, 48, 3, 90, false, gradientSample);
    // Starts with the JPEG start marker FF D8, which is enough to be taken for a JPEG, so the
    // refusal has to come from the decoder itself.
    const iw::Bytes notJpeg = {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03, 0x04};
    struct Case {
        const char* label;
        iw::Bytes data;
        int32_t code;
        const char* message;
    } const cases[] = {
        {"FF D8 then garbage", notJpeg, 3, "error in file format"},
        {"ends inside the scan", iw::Truncated(good, good.size() / 2), 3, "error in file format"},
        {"ends after the header", iw::Truncated(good, 200), 3, "error in file format"},
        {"60000 x 60000", iw::PatchJpegSize(good, 60000, 60000), 4, "Image too large: 60000 x 60000"},
        {"6400 x 10", iw::PatchJpegSize(good, 6400, 10), 4, "Image too large: 6400 x 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        wxImageBuffer sink;
        // A fresh chain for each case, so the head that is checked belongs to this decode.
        ErrorChain err;
        LoadJPGArray(err, c.data.data(), static_cast<uint32_t>(c.data.size()), sink);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.head()->code, c.code);
        EXPECT_STREQ(err.head()->message, c.message);
        EXPECT_FALSE(load(c.data).IsOk());
    }
    wxImageBuffer sink;
    ErrorChain err;
    // The length is 10 although the pointer is null, so a check of the length alone would not
    // catch this call.
    LoadJPGArray(err, nullptr, 10, sink);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.head()->code, 4);
    EXPECT_STREQ(err.head()->message, "Can't read NULL JPEG data");
    // Every byte of the header damaged in turn: an error or an image, never a crash.
    for (size_t offset = 2; offset < 700 && offset < good.size(); offset += 3) {
        // Offsets run 2, 5, 8 and so on up to 698, or to the end of shorter data. Starting at 2
        // leaves FF D8 intact, so the damaged bytes still reach the JPEG decoder. The result is
        // dropped because either outcome is accepted.
        const iw::Bytes damaged = iw::Flipped(good, offset);
        (void)load(damaged);
    }
}

// ---- Raw and the array entry ---------------------------------------------------------

TEST(ImageDecoders, RawFormat) {
    // The raw format is an 8-byte header with width and height, then four bytes per pixel. It has
    // the same side limit as PNG: 6399 is accepted and 6400 refused.
    const iw::Bytes wide = iw::WriteRaw(6399, 1, std::vector<uint32_t>(6399, 0xFF00FF00u));
    EXPECT_EQ(load(wide).GetWidth(), 6399);
    EXPECT_FALSE(load(iw::WriteRaw(6400, 1, std::vector<uint32_t>(6400, 0))).IsOk());
    // 3 x 2 pixels need 8 + 6 x 4 = 32 bytes, so 31 must be refused and not read past the end.
    iw::Bytes shortByOne = iw::WriteRaw(3, 2, std::vector<uint32_t>(6, 0));
    shortByOne.pop_back();
    EXPECT_FALSE(load(shortByOne).IsOk());
    EXPECT_FALSE(load(iw::Bytes{1, 0, 0, 0, 1, 0, 0}).IsOk());  // shorter than the header

    // Pixel bytes 00 00 FF 80 in file order: 0x80FF0000.
    iw::Bytes one = iw::WriteRaw(1, 1, {0});
    // The first pixel starts right after the header, at byte 8, in the order blue, green, red,
    // alpha. Read as a little-endian word, that is ARGB.
    one[8] = 0x00;
    one[9] = 0x00;
    one[10] = 0xFF;
    one[11] = 0x80;
    one.push_back(0x55);  // bytes after the pixels are ignored
    const wxImage image = load(one);
    ASSERT_TRUE(image.IsOk());
    const Rgba got = pixel(image, 0, 0);
    // Red and blue differ on purpose: a decoder that mixed up the byte order would give 0 here and
    // 255 for blue.
    EXPECT_EQ(got.r, 255);
    EXPECT_EQ(got.g, 0);
    EXPECT_EQ(got.b, 0);
    EXPECT_EQ(got.a, 128);
}

// Detection looks at the first bytes only: four for PNG, two for JPEG. Other data that is not
// empty counts as raw, so it is the raw reader that has to refuse garbage.
TEST(ImageDecoders, DetectAndArrayBounds) {
    const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47};
    const unsigned char jpg[] = {0xFF, 0xD8};
    const unsigned char raw[] = {0x01, 0x00};
    EXPECT_EQ(DetectImageFormat(nullptr, 0), kImageFormatNone);
    EXPECT_EQ(DetectImageFormat(png, 4), kImageFormatPNG);
    EXPECT_EQ(DetectImageFormat(jpg, 2), kImageFormatJPEG);
    EXPECT_EQ(DetectImageFormat(raw, 2), kImageFormatRaw);
    EXPECT_EQ(DetectImageFormat(png, 3), kImageFormatRaw);  // too short for the signature word

    EXPECT_FALSE(LoadImageArray(nullptr, 100).IsOk());
    EXPECT_FALSE(LoadImageArray(png, 0).IsOk());
    // The stated length is one more than the largest int32_t and far beyond the 4-byte array, so
    // the call has to give up on the length before it reads the data.
    EXPECT_FALSE(LoadImageArray(png, 0x80000000u).IsOk());
}

// Follows a pixel buffer from sizing and allocation to the image that takes over its memory.
// SetSize must come before Allocate, and the buffer can be turned into an image just once.
TEST(ImageDecoders, BufferHandOver) {
    wxImageBuffer buffer;
    EXPECT_FALSE(buffer.Allocate(false));  // 0 x 0
    buffer.SetSize(2, 1);
    ASSERT_TRUE(buffer.Allocate(true));
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Covers a middle value and both clamps: 0.5 x 256 gives 128, -1.0 is raised to 0, 2.0 is cut
    // to 255, and the last value is alpha.
    const float mixed[4] = {0.5f, -1.0f, 2.0f, 0.0f};
    buffer.SetPixelFloat(0, 0, white);
    buffer.SetPixelFloat(1, 0, mixed);
    buffer.SetPixel(5, 5, 0xFFFFFFFFu);  // outside: ignored
    // The image takes the pixel memory instead of copying it, which is why the second hand-over
    // below fails.
    wxImage image = ImageFromBuffer(buffer);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(pixel(image, 0, 0).r, 255);
    EXPECT_EQ(pixel(image, 0, 0).a, 255);
    EXPECT_EQ(pixel(image, 1, 0).r, 128);
    EXPECT_EQ(pixel(image, 1, 0).g, 0);
    EXPECT_EQ(pixel(image, 1, 0).b, 255);
    EXPECT_EQ(pixel(image, 1, 0).a, 0);
    EXPECT_FALSE(ImageFromBuffer(buffer).IsOk());  // already handed over
    buffer.Free();                                  // frees nothing: the image owns it
    // Reads the pixel after Free() to show that the memory still belongs to the image.
    EXPECT_EQ(image.GetRed(0, 0), 255);
}

// ---- Fitting and resampling ----------------------------------------------------------

TEST(ImageProcessing, RescaleFitsWithinNaturalSizeTimesScale) {
    // Fixes the scale, because the expected sizes below hold only for 1.0.
    ScaleGuard scale(1.0);
    const wxImage source(100, 50, true);
    struct Case {
        const char* label;
        int reqW, reqH, wantW, wantH;
    } const cases[] = {
        {"height only keeps the aspect", 0, 25, 50, 25},
        {"within 2 px is unchanged", 101, 52, 100, 50},
        {"never enlarged", 200, 100, 100, 50},
        {"width only", 50, 0, 50, 25},
        {"negative means natural", -1, -1, 100, 50},
        {"height only above the natural height", 0, 100, 100, 50},
        {"width only above the natural width", 400, 0, 100, 50},
        {"both given", 40, 10, 40, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const wxImage fitted = RescaleImage(source, c.reqW, c.reqH);
        EXPECT_EQ(fitted.GetWidth(), c.wantW);
        EXPECT_EQ(fitted.GetHeight(), c.wantH);
    }
    // Equal data pointers prove that a request within 2 px returns the same shared pixels and not
    // a resampled copy.
    EXPECT_EQ(RescaleImage(source, 101, 52).GetData(), source.GetData());  // shares the data
    EXPECT_FALSE(RescaleImage(wxImage(), 10, 10).IsOk());

    // From here the limit is 200 x 100. A height of 300 is first cut to 100, and the width then
    // follows as 200. This guard ends before the outer one, so the original scale comes back last.
    ScaleGuard doubled(2.0);
    EXPECT_EQ(RescaleImage(source, 0, 0).GetSize(), wxSize(200, 100));
    EXPECT_EQ(RescaleImage(source, 0, 300).GetSize(), wxSize(200, 100));
}

TEST(ImageProcessing, ResampleSplatsAndNormalises) {
    ResampleWeightCache cache;
    // Shrinking 4 pixels to 2 puts the sources at 0, 1/3, 2/3 and 1 between the two destinations,
    // and each source is shared out by its distance to them.
    wxImage line(4, 1, true);
    const unsigned char reds[] = {0, 255, 255, 0};
    for (int x = 0; x < 4; ++x) line.SetRGB(x, 0, reds[x], 0, 0);
    const wxImage halved = ResampleImage(cache, line, 2, 1);
    ASSERT_TRUE(halved.IsOk());
    // Both destinations have total weight 2 and receive 1.0: 0.5 each. In
    // single precision the first sums 2/3 + 1/3 to 0.99999994, so its byte is
    // floor(0.49999997 x 256) = 127; the second is exactly 128.
    EXPECT_EQ(halved.GetRed(0, 0), 127);
    EXPECT_EQ(halved.GetRed(1, 0), 128);
    // The source has no alpha, so the result must not gain a channel.
    EXPECT_FALSE(halved.HasAlpha());

    // One pixel wide, halved in height.
    wxImage column(1, 4, false);
    // With one column the horizontal step has a single source and a single destination, where the
    // usual position formula would divide by zero.
    column.SetAlpha();
    for (int y = 0; y < 4; ++y) {
        column.SetRGB(0, y, 255, 255, 255);
        column.SetAlpha(0, y, 255);
    }
    const wxImage thin = ResampleImage(cache, column, 1, 2);
    ASSERT_EQ(thin.GetSize(), wxSize(1, 2));
    EXPECT_TRUE(thin.HasAlpha());
    // A white opaque column must stay at 255: the weights are divided out again, so an even area
    // neither darkens nor fades.
    EXPECT_EQ(thin.GetRed(0, 1), 255);
    EXPECT_EQ(thin.GetAlpha(0, 1), 255);

    // Enlarging goes to the toolkit's scaler.
    EXPECT_EQ(ResampleImage(cache, line, 8, 2).GetSize(), wxSize(8, 2));
    // A target side of 0 gives an invalid image.
    EXPECT_FALSE(ResampleImage(cache, line, 0, 1).IsOk());
}

// The resampler as written down: every row, then every column, one line at a
// time in single precision. The fast path must give the same bytes.
namespace {

// Shrinks one line of n four-channel samples to m. Source i lands at i x (m - 1) / (n - 1) and is
// split between the two destinations around it, and each destination is then divided by the weight
// it received. For n = 5 and m = 3 the positions are 0, 0.5, 1, 1.5 and 2, and the totals 1.5, 2
// and 1.5. m must not exceed n, or a destination may receive no weight and the division fails.
void referenceLine(const std::vector<float>& in, int n, std::vector<float>& out, int m) {
    std::vector<float> total(m, 0.0f);
    out.assign(static_cast<size_t>(m) * 4, 0.0f);
    for (int i = 0; i < n; ++i) {
        // A single source sample goes to position 0; the formula would give 0 / 0.
        const float x = n == 1 ? 0.0f : static_cast<float>(i) * static_cast<float>(m - 1) / static_cast<float>(n - 1);
        const int k = static_cast<int>(x);
        const float f = x - static_cast<float>(k);
        total[k] += (1.0f - f) * 1.0f;
        // The last source lands exactly on m - 1 with f = 0, so its right neighbour does not exist
        // and must not be written. The same test guards the samples below.
        if (k + 1 < m) total[k + 1] += f * 1.0f;
        for (int c = 0; c < 4; ++c) {
            out[k * 4 + c] += (1.0f - f) * in[i * 4 + c];
            if (k + 1 < m) out[(k + 1) * 4 + c] += f * in[i * 4 + c];
        }
    }
    for (int k = 0; k < m; ++k)
        for (int c = 0; c < 4; ++c) out[k * 4 + c] *= 1.0f / total[k];
}

// Shrinks all rows to the new width first and then all columns to the new height. The four
// channels are averaged separately, so colour is not weighted by alpha. The result has an alpha
// channel even when the source has none.
wxImage referenceResample(const wxImage& source, int w, int h) {
    const int w0 = source.GetWidth(), h0 = source.GetHeight();
    // The rows in between stay in floating point; rounding them to bytes would change the final
    // values and the comparison would no longer be exact.
    std::vector<float> rows(static_cast<size_t>(w) * h0 * 4);
    std::vector<float> in, out;
    for (int y = 0; y < h0; ++y) {
        in.assign(static_cast<size_t>(w0) * 4, 0.0f);
        for (int x = 0; x < w0; ++x) {
            in[x * 4 + 0] = source.GetRed(x, y) / 255.0f;
            in[x * 4 + 1] = source.GetGreen(x, y) / 255.0f;
            in[x * 4 + 2] = source.GetBlue(x, y) / 255.0f;
            // A source without alpha counts as fully opaque.
            in[x * 4 + 3] = (source.HasAlpha() ? source.GetAlpha(x, y) : 255) / 255.0f;
        }
        referenceLine(in, w0, out, w);
        std::copy(out.begin(), out.end(), rows.begin() + static_cast<std::ptrdiff_t>(y) * w * 4);
    }
    wxImage result(w, h, false);
    result.SetAlpha();
    for (int x = 0; x < w; ++x) {
        in.assign(static_cast<size_t>(h0) * 4, 0.0f);
        for (int y = 0; y < h0; ++y)
            for (int c = 0; c < 4; ++c) in[y * 4 + c] = rows[(static_cast<size_t>(y) * w + x) * 4 + c];
        referenceLine(in, h0, out, h);
        for (int y = 0; y < h; ++y) {
            // A channel becomes a byte by flooring value x 256: 0.5 gives 128, and 1.0 gives 256,
            // which is clamped to 255. Rounding or a factor of 255 would differ from the tested
            // code in single bytes.
            unsigned char b[4];
            for (int c = 0; c < 4; ++c)
                b[c] = static_cast<unsigned char>(std::floor(std::fmin(std::fmax(out[y * 4 + c] * 256.0f, 0.0f), 255.0f)));
            result.SetRGB(x, y, b[0], b[1], b[2]);
            result.SetAlpha(x, y, b[3]);
        }
    }
    return result;
}

}  // namespace

// The products wrap at 256, so neighbouring pixels differ strongly in all four channels and a
// small error in a weight or an index shows up in the bytes.
TEST(ImageProcessing, ResampleMatchesRowThenColumnPasses) {
    wxImage source(97, 61, false);
    source.SetAlpha();
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97; ++x) {
            source.SetRGB(x, y, static_cast<unsigned char>(x * 37 + y * 11), static_cast<unsigned char>(x * y),
                          static_cast<unsigned char>(255 - x * 3));
            source.SetAlpha(x, y, static_cast<unsigned char>((x + y * 7) * 13));
        }
    ResampleWeightCache cache;
    // The sizes include the unchanged one, where every weight is whole, a single pixel that
    // averages the full image, and uneven pairs that shrink one side much more than the other.
    for (const wxSize size : {wxSize(40, 30), wxSize(97, 61), wxSize(1, 1), wxSize(96, 2), wxSize(13, 60)}) {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
        const wxImage fast = ResampleImage(cache, source, size.x, size.y);
        const wxImage reference = referenceResample(source, size.x, size.y);
        // The size and the alpha channel must be right before the raw comparison, which would
        // otherwise read past the end of a smaller image or through a null alpha pointer.
        ASSERT_EQ(fast.GetSize(), size);
        ASSERT_TRUE(fast.HasAlpha());
        // wxImage stores three bytes per pixel for colour and keeps alpha in a separate plane,
        // hence two comparisons. Both ask for identical bytes, with no tolerance.
        EXPECT_EQ(std::memcmp(fast.GetData(), reference.GetData(), static_cast<size_t>(size.x) * size.y * 3), 0);
        EXPECT_EQ(std::memcmp(fast.GetAlpha(), reference.GetAlpha(), static_cast<size_t>(size.x) * size.y), 0);
    }
}

// A subclass may override SetPixel, so both decoders have to call it once per pixel even if they
// could write to the buffer directly: 7 x 5 = 35 calls for the PNG and 6 x 4 = 24 for the JPEG.
TEST(ImageDecoders, SubclassedSinkGetsEveryPixel) {
    struct CountingSink : wxImageBuffer {
        int calls = 0;
        void SetPixel(int32_t x, int32_t y, uint32_t argb) override {
            ++calls;
            // Passes the pixel on, so the sink counts without changing what is stored.
            wxImageBuffer::SetPixel(x, y, argb);
        }
    };
    iw::PngLayout layout;
    layout.width = 7;
    layout.height = 5;
    const iw::Bytes png = iw::WritePng(layout);
    CountingSink sink;
    ErrorChain err;
    LoadPNGArray(err, png.data(), static_cast<uint32_t>(png.size()), sink);
    EXPECT_FALSE(err);
    EXPECT_EQ(sink.calls, 35);
    const iw::Bytes jpeg = iw::WriteJpeg(6, 4, 1, 90, false, gradientSample);
    CountingSink jpegSink;
    LoadJPGArray(err, jpeg.data(), static_cast<uint32_t>(jpeg.size()), jpegSink);
    EXPECT_FALSE(err);
    EXPECT_EQ(jpegSink.calls, 24);
}

// A table holds, for each destination, one divided by the weight it receives. Asking again for the
// same pair of lengths must return the same pointer and add no entry.
TEST(ImageProcessing, WeightTablesAreCachedOnce) {
    ResampleWeightCache cache;
    const float* first = cache.Weights(4, 2);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first[0], 0.5f);  // total weight 2 at each destination
    EXPECT_FLOAT_EQ(first[1], 0.5f);
    EXPECT_EQ(cache.Weights(4, 2), first);
    EXPECT_EQ(cache.EntryCount(), 1u);
    wxImage image(64, 48, true);
    (void)ResampleImage(cache, image, 16, 12);
    // The count is compared with itself after a second identical resize, so the test does not
    // depend on how many tables one resize needs.
    const size_t afterOne = cache.EntryCount();
    (void)ResampleImage(cache, image, 16, 12);
    EXPECT_EQ(cache.EntryCount(), afterOne);
    EXPECT_EQ(cache.Weights(2, 4), nullptr);  // enlarging has no table
    // One sample to one sample has a total weight of 1, so the factor is 1.0.
    EXPECT_EQ(cache.Weights(1, 1)[0], 1.0f);
}

// Tinting lays the image over a solid colour: a transparent pixel takes the colour, an opaque one
// keeps its own, and the result is opaque. Grey replacement changes exact matches of one grey
// only.
TEST(ImageProcessing, TintAndGreyReplacement) {
    wxImage image(2, 1, true);
    image.SetAlpha();
    image.SetRGB(0, 0, 0, 0, 0);
    image.SetAlpha(0, 0, 0);
    image.SetRGB(1, 0, 10, 20, 30);
    image.SetAlpha(1, 0, 255);
    TintImage(image, wxColour(255, 255, 255));
    EXPECT_EQ(pixel(image, 0, 0).r, 255);
    EXPECT_EQ(pixel(image, 0, 0).a, 255);
    EXPECT_EQ(pixel(image, 1, 0).r, 10);
    EXPECT_EQ(pixel(image, 1, 0).g, 20);
    EXPECT_EQ(pixel(image, 1, 0).b, 30);
    EXPECT_EQ(pixel(image, 1, 0).a, 255);

    wxImage opaque(1, 1, true);
    TintImage(opaque, wxColour(255, 255, 255));  // no alpha: unchanged
    EXPECT_EQ(opaque.GetRed(0, 0), 0);

    wxImage grey(3, 1, true);
    // Only 240, 240, 240 is replaced, by 241, 241, 241. The next two pixels differ from it in a
    // single channel and must stay as they are, so a test on one or two channels would be caught.
    grey.SetRGB(0, 0, 240, 240, 240);
    grey.SetRGB(1, 0, 240, 240, 239);
    grey.SetRGB(2, 0, 241, 240, 240);
    ReplaceGreyPixels(grey);
    EXPECT_EQ(pixel(grey, 0, 0).r, 241);
    EXPECT_EQ(pixel(grey, 0, 0).b, 241);
    EXPECT_EQ(pixel(grey, 1, 0).b, 239);
    EXPECT_EQ(pixel(grey, 1, 0).r, 240);
    EXPECT_EQ(pixel(grey, 2, 0).g, 240);
}

// Draws count pixels from a start point, moving one step each time in the directions of the mask.
// Steps outside the image are skipped but still counted: from x = -2 three steps to the right
// reach -2, -1 and 0, and only the last is drawn. With mask 0 the same pixel is drawn again and
// again.
TEST(ImageProcessing, PixelRuns) {
    const wxColour red(255, 0, 0);
    struct Case {
        const char* label;
        int x, y, mask, count;
        // The pixels expected to be lit, each listed once, because the size of the list is
        // compared with the number of lit pixels.
        std::vector<std::pair<int, int>> set;
    } const cases[] = {
        {"right", 1, 1, kRunRight, 3, {{1, 1}, {2, 1}, {3, 1}}},
        {"left wins over nothing", 3, 0, kRunLeft, 2, {{3, 0}, {2, 0}}},
        {"right wins over left", 0, 0, kRunRight | kRunLeft, 2, {{0, 0}, {1, 0}}},
        {"down-left", 2, 0, kRunLeft | kRunDown, 3, {{2, 0}, {1, 1}, {0, 2}}},
        {"up-right from below", 0, 3, kRunRight | kRunUp, 2, {{0, 3}, {1, 2}}},
        {"stays", 2, 2, 0, 5, {{2, 2}}},
        {"clipped at the edge", 3, 3, kRunRight | kRunDown, 4, {{3, 3}}},
        {"starts outside", -2, 1, kRunRight, 3, {{0, 1}}},
        {"count 0", 1, 1, kRunRight, 0, {}},
        {"negative count", 1, 1, kRunRight, -5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        wxImage image(4, 4, true);
        DrawPixelRun(c.x, c.y, c.mask, c.count, red, image);
        int lit = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) lit += image.GetRed(x, y) == 255;
        // The equal count together with the check of each listed pixel proves that nothing else
        // was painted.
        EXPECT_EQ(lit, static_cast<int>(c.set.size()));
        for (const auto& [x, y] : c.set) EXPECT_EQ(image.GetRed(x, y), 255) << x << "," << y;
    }
}
