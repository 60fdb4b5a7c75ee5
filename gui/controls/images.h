// Image decoding: byte arrays from the payload become wxImages.
//
// Every picture the GUI shows (splash, icons, button images, page images)
// arrives as a byte array extracted from the payload: untrusted input. Three
// encodings are accepted: PNG (libpng), JPEG (libjpeg) and the raw format
// below. The toolkit's own image handlers never see payload bytes.
//
// Raw format (unsigned 32-bit little-endian words): width, height, then
// width x height pixels row by row from the top, each 0xAARRGGBB. Always with
// alpha; bytes after the pixels are ignored.
//
// Every decoder refuses, from the header and before any pixel storage exists,
// an image with a side above kMaxImageSide or more than kMaxImagePixels pixels.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include <wx/image.h>

#include "foundation/errors.h"

constexpr int32_t kMaxImageSide = 6399;
constexpr int64_t kMaxImagePixels = 16777216;

// Result of DetectImageFormat.
constexpr int32_t kImageFormatRaw = 0;
constexpr int32_t kImageFormatPNG = 1;
constexpr int32_t kImageFormatJPEG = 2;
constexpr int32_t kImageFormatNone = 3;

// The pixel sink every decoder writes into: malloc'd RGB storage (3 bytes a
// pixel) and optional alpha storage (1 byte a pixel), rows from the top. Once
// the storage has been handed to a wxImage (ImageFromBuffer) the buffer never
// frees it.
class wxImageBuffer {
public:
    wxImageBuffer() = default;
    wxImageBuffer(const wxImageBuffer&) = delete;
    wxImageBuffer& operator=(const wxImageBuffer&) = delete;
    // Frees the storage unless it was handed over.
    virtual ~wxImageBuffer();

    // Records the size; the storage is untouched until Allocate.
    virtual void SetSize(int32_t width, int32_t height);
    // Replaces any storage (owned storage freed, handed-over storage
    // forgotten) with width x height pixels, with or without alpha, and clears
    // the handed-over flag. Fails for a side of 0 or less or when memory runs
    // out (the buffer is then freed).
    virtual bool Allocate(bool withAlpha);
    // Frees owned storage and forgets handed-over storage; the size stays.
    virtual void Free();
    // Four channels in 0..1, each stored as floor(min(max(v x 256, 0), 255)).
    virtual void SetPixelFloat(int32_t x, int32_t y, const float rgba[4]);
    // Stores red = bits 16-23, green 8-15, blue 0-7 and, with alpha storage,
    // alpha = bits 24-31. Pixels outside the buffer or without storage are
    // ignored.
    virtual void SetPixel(int32_t x, int32_t y, uint32_t argb);

    int32_t width = 0;
    int32_t height = 0;
    unsigned char* rgb = nullptr;
    unsigned char* alpha = nullptr;
    bool handedOver = false;
};

// 0 raw, 1 PNG (89 50 4E 47), 2 JPEG (FF D8), 3 for a null array. `length`
// bytes are readable at `data`; fewer than the signature's bytes read as raw.
int32_t DetectImageFormat(const void* data, uint32_t length);

// Decodes a byte array of any accepted format. An empty (not valid) image for
// null data, a length of 0 or above 2^31 - 1, or any decoding failure; nothing
// is reported or logged, callers skip empty images.
wxImage LoadImageArray(const void* data, uint32_t length);

// Decode `length` bytes of PNG or JPEG into `sink`. On success `err` is empty;
// otherwise it holds the image error of the code (3 format error, 4 memory or
// too large, 5 unsupported colour type, 6 library failure) and the sink may
// hold partial storage, which the caller frees.
void LoadPNGArray(ErrorChain& err, const void* data, uint32_t length, wxImageBuffer& sink);
void LoadJPGArray(ErrorChain& err, const void* data, uint32_t length, wxImageBuffer& sink);

// A wxImage that takes over the buffer's storage (with alpha when it has
// some); an empty image when the buffer has no storage or handed it over.
wxImage ImageFromBuffer(wxImageBuffer& buffer);
