/*
 * Turns encoded or raw image bytes in memory into a wxImage. The leading bytes choose the path:
 * PNG and JPEG data go to their decoders, and everything else is read as a raw pixel array. Each
 * path fills a wxImageBuffer, whose malloc'd colour and alpha planes then pass to the wxImage
 * without a copy. The handedOver flag records that transfer and decides who frees the planes.
 */
#include "gui/controls/images.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

wxImageBuffer::~wxImageBuffer() {
    // Not the virtual Free: a subclass is already gone here.
    if (!handedOver) {
        std::free(rgb);
        std::free(alpha);
    }
}

// Changes only the dimensions; Allocate must follow before pixels are written at the new size.
void wxImageBuffer::SetSize(int32_t newWidth, int32_t newHeight) {
    width = newWidth;
    height = newHeight;
}

bool wxImageBuffer::Allocate(bool withAlpha) {
    if (width <= 0 || height <= 0) return false;
    // Must run while handedOver still describes the old planes: clearing the flag first would free
    // memory a wxImage now owns.
    Free();
    handedOver = false;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // malloc, because wxImage releases adopted planes with free. The contents start uninitialised.
    rgb = static_cast<unsigned char*>(std::malloc(pixels * 3));
    if (withAlpha) alpha = static_cast<unsigned char*>(std::malloc(pixels));
    if (!rgb || (withAlpha && !alpha)) {
        Free();
        return false;
    }
    return true;
}

void wxImageBuffer::Free() {
    if (!handedOver) {
        std::free(rgb);
        std::free(alpha);
    }
    rgb = nullptr;
    alpha = nullptr;
}

void wxImageBuffer::SetPixelFloat(int32_t x, int32_t y, const float rgba[4]) {
    uint32_t channels[4];
    for (int i = 0; i < 4; ++i) {
        // Scaling by 256 and flooring gives equal-width steps: 0.5 becomes 128, while 1.0 reaches
        // 256 and is clamped to 255.
        float v = rgba[i] * 256.0f;
        v = std::fmin(std::fmax(v, 0.0f), 255.0f);
        channels[i] = static_cast<uint32_t>(std::floor(v));
    }
    SetPixel(x, y, channels[3] << 24 | channels[0] << 16 | channels[1] << 8 | channels[2]);
}

void wxImageBuffer::SetPixel(int32_t x, int32_t y, uint32_t argb) {
    if (!rgb || x < 0 || y < 0 || x >= width || y >= height) return;
    const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    unsigned char* p = rgb + index * 3;
    p[0] = static_cast<unsigned char>(argb >> 16);
    p[1] = static_cast<unsigned char>(argb >> 8);
    p[2] = static_cast<unsigned char>(argb);
    if (alpha) alpha[index] = static_cast<unsigned char>(argb >> 24);
}

int32_t DetectImageFormat(const void* data, uint32_t length) {
    if (!data) return kImageFormatNone;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47)
        return kImageFormatPNG;
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return kImageFormatJPEG;
    // Any other non-null data counts as raw, however short; loadRaw does the length checks.
    return kImageFormatRaw;
}

namespace {

uint32_t readLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void loadRaw(const unsigned char* bytes, uint32_t length, wxImageBuffer& buffer) {
    if (length < 8) return;
    const uint32_t width = readLE32(bytes);
    const uint32_t height = readLE32(bytes + 4);
    if (width > static_cast<uint32_t>(kMaxImageSide) || height > static_cast<uint32_t>(kMaxImageSide)) return;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > static_cast<uint64_t>(kMaxImagePixels)) return;
    // Compared in 64 bits after the 8-byte header: a 2 x 2 image needs 8 + 16 = 24 bytes. Surplus
    // bytes are ignored.
    if (static_cast<uint64_t>(length) - 8 < pixels * 4) return;
    buffer.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Also fails for a zero side, which passes the checks above with 0 pixels.
    if (!buffer.Allocate(true)) {
        buffer.SetSize(0, 0);
        return;
    }
    const unsigned char* word = bytes + 8;
    // Rows run top to bottom; each little-endian word holds blue, green, red, alpha in byte order.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x, word += 4)
            buffer.SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), readLE32(word));
}

}  // namespace

wxImage LoadImageArray(const void* data, uint32_t length) {
    if (!data || length == 0 || length > 0x7FFFFFFFu) return wxImage();
    wxImageBuffer buffer;
    const int32_t format = DetectImageFormat(data, length);
    if (format == kImageFormatRaw) {
        loadRaw(static_cast<const unsigned char*>(data), length, buffer);
    } else if (format == kImageFormatPNG || format == kImageFormatJPEG) {
        ErrorChain err;
        if (format == kImageFormatPNG)
            LoadPNGArray(err, data, length, buffer);
        else
            LoadJPGArray(err, data, length, buffer);
        if (getErrorCode(err) != 0) {
            // Drops whatever a failed decoder left behind, so ImageFromBuffer returns an empty
            // image.
            buffer.Free();
            buffer.SetSize(0, 0);
        }
    }
    wxImage image = ImageFromBuffer(buffer);
    // After a hand-over this only clears the pointers; the image keeps the planes.
    buffer.Free();
    return image;
}

wxImage ImageFromBuffer(wxImageBuffer& buffer) {
    if (buffer.handedOver || !buffer.rgb || buffer.width <= 0 || buffer.height <= 0) return wxImage();
    // Set before the wxImage takes ownership, so neither Free nor the destructor releases the
    // planes again, and a second call yields an empty image.
    buffer.handedOver = true;
    if (buffer.alpha) return wxImage(buffer.width, buffer.height, buffer.rgb, buffer.alpha, false);
    return wxImage(buffer.width, buffer.height, buffer.rgb, false);
}
