/*
 * Encodes test pictures into byte vectors, through libpng and libjpeg for whole images and by hand
 * for the raw format and the bare PNG header. WritePng packs the fixed pattern into rows at the
 * requested depth, WritePngRgba copies given pixels into rows, and both pass them to encodePng,
 * whose write callback appends to the result. WriteJpeg asks a sample function for each value and
 * drains a fixed buffer into the result through three destination callbacks. PatchJpegSize,
 * Truncated and Flipped take finished bytes and return altered copies, so one encoded image can
 * serve several damage tests.
 */
#include "image_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <stdexcept>

#include <jpeglib.h>

namespace image_writer {

// The column step 7 is odd and so shares no factor with the power-of-two level count: a row of at
// least `levels` pixels meets every value. Pixel (1, 0) of channel 0 at 2 bits is (7 + 3) % 4 = 2.
uint32_t PatternSample(int x, int y, int channel, int bitDepth) {
    // Larger steps, so that the high byte varies even in tiny images: pixel (1, 0) of channel 0 is
    // 1031 + 17 = 0x0418.
    if (bitDepth == 16) return static_cast<uint32_t>(x * 1031 + y * 2053 + channel * 4099 + 17) & 0xFFFF;
    const uint32_t levels = 1u << bitDepth;
    return static_cast<uint32_t>(x * 7 + y * 13 + channel * 29 + 3) % levels;
}

// The products wrap at 8 bits: entry 100 has red 300 - 256 = 44, green 155, blue 188 and alpha
// 116. Green drops by one per index, so no two of the 256 entries share a colour.
void PaletteEntry(int index, uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t& alpha) {
    red = static_cast<uint8_t>(index * 3);
    green = static_cast<uint8_t>(255 - index);
    blue = static_cast<uint8_t>(index * 7);
    alpha = static_cast<uint8_t>(index * 37);
}

namespace {

void pngWrite(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The bytes are already in the vector, so there is nothing to do, but the function must exist:
// given a null flush callback, libpng falls back to its own, which treats the I/O pointer as a
// FILE.
void pngFlush(png_structp) {}

// Writes rows already packed for the colour type and depth.
Bytes encodePng(int width, int height, int colourType, int bitDepth, bool interlaced,
                const std::vector<std::vector<uint8_t>>& rows, const png_color* palette, int paletteSize,
                const png_byte* trnsAlpha, int trnsCount, const png_color_16* trnsColour) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where its structs are freed before
    // the failure becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encoding failed");
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(png, info, palette, paletteSize);
    if (trnsAlpha || trnsColour) png_set_tRNS(png, info, trnsAlpha, trnsCount, trnsColour);
    png_set_compression_level(png, 1);
    std::vector<png_bytep> pointers(height);
    // The pointers refer to the caller's rows without copying them, so `rows` must stay alive and
    // unchanged until png_write_png is done.
    for (int y = 0; y < height; ++y) pointers[y] = const_cast<png_bytep>(rows[y].data());
    png_set_rows(png, info, pointers.data());
    // Writes header, pixels and end chunk in one go. Rows are handed over whole even for
    // interlaced images, as libpng picks the Adam7 passes out of them itself.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

Bytes WritePng(const PngLayout& layout) {
    int channels = 1;
    switch (layout.colourType) {
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: channels = 1; break;
    }
    const int bitsPerPixel = channels * layout.bitDepth;
    // Rounds up to whole bytes: 5 pixels of 2 bits are 10 bits, (10 + 7) / 8 = 2 bytes. The rows
    // start zeroed because depths below 8 are OR-ed in.
    const size_t rowBytes = (static_cast<size_t>(layout.width) * bitsPerPixel + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(layout.height, std::vector<uint8_t>(rowBytes, 0));
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = PatternSample(x, y, c, layout.bitDepth);
                const size_t bit = (static_cast<size_t>(x) * channels + c) * layout.bitDepth;
                if (layout.bitDepth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    rows[y][bit / 8] = static_cast<uint8_t>(v >> 8);
                    rows[y][bit / 8 + 1] = static_cast<uint8_t>(v);
                } else if (layout.bitDepth == 8) {
                    rows[y][bit / 8] = static_cast<uint8_t>(v);
                } else {
                    // The leftmost pixel takes the highest bits of a byte. At 2 bits, x = 1 starts
                    // at bit 2, so the shift is 8 - 2 - 2 = 4.
                    const int shift = 8 - layout.bitDepth - static_cast<int>(bit % 8);
                    rows[y][bit / 8] |= static_cast<uint8_t>(v << shift);
                }
            }
        }
    }
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    png_color_16 trnsColour{};
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each index the pattern can yield at this depth, 4 for 2 bits, so no pixel
        // points outside the palette.
        const int entries = 1 << layout.bitDepth;
        for (int i = 0; i < entries; ++i) {
            uint8_t r, g, b, a;
            PaletteEntry(i, r, g, b, a);
            palette.push_back(png_color{r, g, b});
            alphas.push_back(a);
        }
    } else if (layout.withTransparency) {
        // The colour of pixel (0, 0) becomes transparent.
        trnsColour.gray = static_cast<png_uint_16>(PatternSample(0, 0, 0, layout.bitDepth));
        // libpng takes `gray` for greyscale images and the other three for RGB ones; filling all
        // four saves a case split here.
        trnsColour.red = static_cast<png_uint_16>(PatternSample(0, 0, 0, layout.bitDepth));
        trnsColour.green = static_cast<png_uint_16>(PatternSample(0, 0, 1, layout.bitDepth));
        trnsColour.blue = static_cast<png_uint_16>(PatternSample(0, 0, 2, layout.bitDepth));
    }
    const bool paletteAlpha = layout.colourType == PNG_COLOR_TYPE_PALETTE && layout.withTransparency;
    const bool colourKey = layout.colourType != PNG_COLOR_TYPE_PALETTE && layout.withTransparency;
    return encodePng(layout.width, layout.height, layout.colourType, layout.bitDepth, layout.interlaced, rows,
                     palette.empty() ? nullptr : palette.data(), static_cast<int>(palette.size()),
                     paletteAlpha ? alphas.data() : nullptr, paletteAlpha ? static_cast<int>(alphas.size()) : 0,
                     colourKey ? &trnsColour : nullptr);
}

// `rgba` must hold width * height * 4 bytes, as the source steps by 4 even when alpha is dropped:
// without alpha, pixel (1, 0) moves from bytes 4..6 to bytes 3..5 of its row.
Bytes WritePngRgba(int width, int height, const std::vector<uint8_t>& rgba, bool withAlpha) {
    const int channels = withAlpha ? 4 : 3;
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(static_cast<size_t>(width) * channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                rows[y][static_cast<size_t>(x) * channels + c] = rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
    return encodePng(width, height, withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8, false, rows,
                     nullptr, 0, nullptr, 0, nullptr);
}

namespace {

// `manager` must stay the first member: libjpeg hands the callbacks only a pointer to it, which
// they cast back to the whole struct.
struct JpegDestination {
    jpeg_destination_mgr manager;
    Bytes* out;
    uint8_t buffer[65536];
};

void jpegInitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = sizeof d->buffer;
}

// Called when the buffer is full, so all of it is taken regardless of the manager's counters. TRUE
// tells libjpeg to carry on at once.
boolean jpegEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = sizeof d->buffer;
    return TRUE;
}

// Called from jpeg_finish_compress with a partly filled buffer: with 64,536 bytes still free, the
// first 1,000 are appended.
void jpegTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->out->insert(d->out->end(), d->buffer, d->buffer + (sizeof d->buffer - d->manager.free_in_buffer));
}

}  // namespace

Bytes WriteJpeg(int width, int height, int components, int quality, bool progressive,
                uint8_t (*sample)(int x, int y, int c)) {
    Bytes out;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    auto* destination = new JpegDestination{};
    destination->out = &out;
    destination->manager.init_destination = jpegInitDestination;
    destination->manager.empty_output_buffer = jpegEmpty;
    destination->manager.term_destination = jpegTerm;
    cinfo.dest = &destination->manager;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Must come after the input colour space, from which it derives the file's: grey stays grey,
    // RGB becomes YCbCr and CMYK is kept. It also resets the settings, so quality and progression
    // follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * components);
    // jpeg_write_scanlines advances next_scanline, which drives the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) row[static_cast<size_t>(x) * components + c] = sample(x, y, c);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    // Flushes the rest through jpegTerm, so the destination may be deleted only afterwards.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    delete destination;
    return out;
}

Bytes WriteRaw(int width, int height, const std::vector<uint32_t>& argb) {
    Bytes out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(width));
    put(static_cast<uint32_t>(height));
    for (uint32_t v : argb) put(v);
    return out;
}

// Gives 33 bytes: 8 of signature, 4 of length, 4 of type, 13 of data and 4 of CRC. The CRC covers
// type and data, hence 17 bytes from offset 12.
Bytes PngHeaderOnly(uint32_t width, uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    auto be = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    be(width);
    be(height);
    out.insert(out.end(), {8, 2, 0, 0, 0});
    be(static_cast<uint32_t>(crc32(0, out.data() + 12, 17)));
    return out;
}

// Looks for the first SOF0, SOF1 or SOF2 marker after the two start bytes. Marker, length and
// precision take 5 bytes, then come height and width, each high byte first. Without a match the
// copy is unchanged.
Bytes PatchJpegSize(const Bytes& jpeg, uint16_t width, uint16_t height) {
    Bytes out = jpeg;
    for (size_t i = 2; i + 9 < out.size(); ++i) {
        if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC1 || out[i + 1] == 0xC2)) {
            out[i + 5] = static_cast<uint8_t>(height >> 8);
            out[i + 6] = static_cast<uint8_t>(height);
            out[i + 7] = static_cast<uint8_t>(width >> 8);
            out[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return out;
}

Bytes Truncated(const Bytes& data, size_t length) {
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(length, data.size())));
}

// The xor inverts all eight bits, so the byte is sure to differ; an offset past the end yields an
// equal copy.
Bytes Flipped(const Bytes& data, size_t offset) {
    Bytes out = data;
    if (offset < out.size()) out[offset] ^= 0xFF;
    return out;
}

}  // namespace image_writer
