#include "gui/controls/image_ops.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <wx/bitmap.h>
#include <wx/imaglist.h>

#include "gui/controls/colours.h"
#include "gui/controls/fonts.h"

namespace {

// Four channels (red, green, blue, alpha) processed together.
typedef float Pixel4 __attribute__((vector_size(16)));

// Where source sample i of n lands among m destination samples: index k and
// the fraction f towards k + 1, in single precision.
void splatPosition(uint32_t i, uint32_t n, uint32_t m, uint32_t& k, float& f) {
    float x = n == 1 ? 0.0f : static_cast<float>(i) * static_cast<float>(m - 1) / static_cast<float>(n - 1);
    k = static_cast<uint32_t>(x);
    f = x - static_cast<float>(k);
    if (k >= m) {  // rounding at the last sample
        k = m - 1;
        f = 0.0f;
    }
}

// One source row of sw pixels resampled to dw normalised samples. The two
// destinations a run of sources lands on stay in registers until the run
// moves on; each destination still sums its sources in source order.
//
// Each finished sample is splatted at once onto its two destination rows:
// `upper` receives upperWeight times it, `lower` (null when the row has none
// below) lowerWeight times it.
template <bool hasAlpha>
void resampleRow(const unsigned char* p, const unsigned char* a, uint32_t sw, uint32_t dw, const uint32_t* columnIndex,
                 const float* columnFraction, const float* rowWeights, const float* toFloat, Pixel4* upper,
                 float upperWeight, Pixel4* lower, float lowerWeight) {
    Pixel4 current = {0, 0, 0, 0}, next = {0, 0, 0, 0};
    auto finish = [&](uint32_t k) {
        const Pixel4 value = current * rowWeights[k];
        upper[k] += upperWeight * value;
        if (lower) lower[k] += lowerWeight * value;
        current = next;
        next = Pixel4{0, 0, 0, 0};
    };
    uint32_t k = 0;
    for (uint32_t x = 0; x < sw; ++x, p += 3) {
        const uint32_t index = columnIndex[x];
        for (; k < index; ++k) finish(k);  // nothing further lands on k
        const Pixel4 sample = {toFloat[p[0]], toFloat[p[1]], toFloat[p[2]], hasAlpha ? toFloat[a[x]] : 1.0f};
        const float f = columnFraction[x];
        const float g = 1.0f - f;
        current += g * sample;
        next += f * sample;
    }
    for (; k < dw; ++k) finish(k);
}

int nearest(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

ResampleWeightCache::~ResampleWeightCache() {
    while (head_) {
        Entry* next = head_->next;
        std::free(head_->weights);
        delete head_;
        head_ = next;
    }
}

size_t ResampleWeightCache::EntryCount() const {
    size_t count = 0;
    for (const Entry* e = head_; e; e = e->next) ++count;
    return count;
}

const float* ResampleWeightCache::Weights(uint32_t sourceCount, uint32_t destinationCount) {
    if (destinationCount < 1 || sourceCount < destinationCount) return nullptr;
    for (const Entry* e = head_; e; e = e->next)
        if (e->sourceCount == sourceCount && e->destinationCount == destinationCount) return e->weights;
    auto* weights = static_cast<float*>(std::calloc(destinationCount, sizeof(float)));
    if (!weights) return nullptr;
    for (uint32_t i = 0; i < sourceCount; ++i) {
        uint32_t k;
        float f;
        splatPosition(i, sourceCount, destinationCount, k, f);
        weights[k] += (1.0f - f) * 1.0f;
        if (k + 1 < destinationCount) weights[k + 1] += f * 1.0f;
    }
    for (uint32_t k = 0; k < destinationCount; ++k) weights[k] = weights[k] > 0.0f ? 1.0f / weights[k] : 0.0f;
    head_ = new Entry{sourceCount, destinationCount, weights, head_};
    return weights;
}

ResampleWeightCache& ProcessResampleCache() {
    static ResampleWeightCache cache;
    return cache;
}

wxImage RescaleImage(const wxImage& source, int requestedWidth, int requestedHeight) {
    if (!source.IsOk()) return wxImage();
    const int64_t w0 = source.GetWidth(), h0 = source.GetHeight();
    const int64_t scaledWidth = nearest(w0 * DisplayScale), scaledHeight = nearest(h0 * DisplayScale);
    // The positive sides first, capped; a side of 0 then follows the other
    // side's capped value, so that the aspect rule never enlarges beyond the
    // natural size times the display scale either.
    const int64_t cappedWidth = requestedWidth > 0 ? std::min<int64_t>(scaledWidth, requestedWidth) : scaledWidth;
    const int64_t cappedHeight =
        requestedHeight > 0 ? std::min<int64_t>(scaledHeight, requestedHeight) : scaledHeight;
    int64_t width = cappedWidth, height = cappedHeight;
    if (requestedWidth == 0 && requestedHeight > 0 && h0 > 0) width = cappedHeight * w0 / h0;
    if (requestedHeight == 0 && requestedWidth > 0 && w0 > 0) height = cappedWidth * h0 / w0;
    if (std::llabs(w0 - width) <= 2 && std::llabs(h0 - height) <= 2) return source;
    return ResampleImage(ProcessResampleCache(), source, static_cast<int>(width), static_cast<int>(height));
}

wxImage ResampleImage(ResampleWeightCache& cache, const wxImage& source, int width, int height) {
    if (!source.IsOk() || width < 1 || height < 1) return wxImage();
    const int w0 = source.GetWidth(), h0 = source.GetHeight();
    if (w0 < width || h0 < height) return source.Scale(width, height, wxIMAGE_QUALITY_HIGH);
    const uint32_t sw = static_cast<uint32_t>(w0), sh = static_cast<uint32_t>(h0);
    const uint32_t dw = static_cast<uint32_t>(width), dh = static_cast<uint32_t>(height);
    const float* rowWeights = cache.Weights(sw, dw);
    const float* columnWeights = cache.Weights(sh, dh);
    if (!rowWeights || !columnWeights) return wxImage();

    std::vector<uint32_t> columnIndex(sw);
    std::vector<float> columnFraction(sw);
    for (uint32_t i = 0; i < sw; ++i) splatPosition(i, sw, dw, columnIndex[i], columnFraction[i]);

    // byte / 255 exactly: 255 must become 1.0, which 255 x (1.0f / 255) misses.
    float toFloat[256];
    for (int i = 0; i < 256; ++i) toFloat[i] = static_cast<float>(i) / 255.0f;

    // The column pass runs row by row: each source row, once resampled
    // horizontally, is splatted onto its two destination rows. Per
    // destination value the additions come in the same order as a pass down
    // each column, so the result is the same. Besides the result only the
    // W x H accumulators (16 W H bytes) and the column positions (8 W0 bytes)
    // exist: source rows become floats on the fly.
    std::vector<Pixel4> accumulator(static_cast<size_t>(dw) * dh, Pixel4{0, 0, 0, 0});
    const unsigned char* rgb = source.GetData();
    const unsigned char* alpha = source.HasAlpha() ? source.GetAlpha() : nullptr;

    for (uint32_t y = 0; y < sh; ++y) {
        const unsigned char* p = rgb + static_cast<size_t>(y) * sw * 3;
        const unsigned char* a = alpha ? alpha + static_cast<size_t>(y) * sw : nullptr;
        uint32_t ky;
        float f;
        splatPosition(y, sh, dh, ky, f);
        Pixel4* upper = accumulator.data() + static_cast<size_t>(ky) * dw;
        Pixel4* lower = ky + 1 < dh ? upper + dw : nullptr;
        if (a)
            resampleRow<true>(p, a, sw, dw, columnIndex.data(), columnFraction.data(), rowWeights, toFloat, upper,
                              1.0f - f, lower, f);
        else
            resampleRow<false>(p, a, sw, dw, columnIndex.data(), columnFraction.data(), rowWeights, toFloat, upper,
                               1.0f - f, lower, f);
    }

    wxImage result(width, height, false);
    if (!result.IsOk()) return wxImage();
    if (alpha) result.SetAlpha();
    unsigned char* out = result.GetData();
    unsigned char* outAlpha = alpha ? result.GetAlpha() : nullptr;
    const Pixel4 low = {0, 0, 0, 0}, high = {255, 255, 255, 255};
    for (uint32_t y = 0; y < dh; ++y) {
        const float weight = columnWeights[y];
        const Pixel4* s = accumulator.data() + static_cast<size_t>(y) * dw;
        for (uint32_t x = 0; x < dw; ++x, out += 3) {
            Pixel4 v = s[x] * weight * 256.0f;
            v = v < low ? low : v;
            v = v > high ? high : v;
            out[0] = static_cast<unsigned char>(v[0]);
            out[1] = static_cast<unsigned char>(v[1]);
            out[2] = static_cast<unsigned char>(v[2]);
            if (outAlpha) *outAlpha++ = static_cast<unsigned char>(v[3]);
        }
    }
    return result;
}

void TintImage(wxImage& image, const wxColour& colour) {
    if (!image.IsOk() || !image.HasAlpha()) return;
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const int tint[3] = {colour.Red(), colour.Green(), colour.Blue()};
    for (size_t i = 0; i < pixels; ++i, rgb += 3) {
        const float a = alpha[i];
        for (int c = 0; c < 3; ++c) {
            const float v = static_cast<float>(rgb[c] - tint[c]) * a / 255.0f + static_cast<float>(tint[c]);
            rgb[c] = static_cast<unsigned char>(static_cast<int>(v));
        }
        alpha[i] = 255;
    }
}

void ReplaceGreyPixels(wxImage& image) {
    if (!image.IsOk()) return;
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    unsigned char* rgb = image.GetData();
    for (size_t i = 0; i < pixels; ++i, rgb += 3)
        if (rgb[0] == 240 && rgb[1] == 240 && rgb[2] == 240) rgb[0] = rgb[1] = rgb[2] = 241;
}

wxImageList* CreateImageList(const wxImage* images, const wxColour& background, int width, int height) {
    if (!images || !images[0].IsOk()) return nullptr;
    const int listWidth = width <= 0 ? images[0].GetWidth() : nearest(width * DisplayScale);
    const int listHeight = height <= 0 ? images[0].GetHeight() : nearest(height * DisplayScale);
    if (listWidth <= 0 || listHeight <= 0) return nullptr;
    auto* list = new wxImageList(listWidth, listHeight, false);
    for (int i = 0; i < 5; ++i) {
        wxImage fitted = images[i].IsOk() ? RescaleImage(images[i], listWidth, listHeight) : wxImage();
        if (fitted.IsOk()) {
            fitted = fitted.Copy();  // RescaleImage may share the caller's data
            const bool hasAlpha = fitted.HasAlpha();
            const size_t pixels = static_cast<size_t>(fitted.GetWidth()) * fitted.GetHeight();
            unsigned char* rgb = fitted.GetData();
            const unsigned char* alpha = hasAlpha ? fitted.GetAlpha() : nullptr;
            for (size_t p = 0; p < pixels; ++p, rgb += 3) {
                // Without an alpha channel the icon is opaque.
                const float a = alpha ? alpha[p] : 255;
                wxColour c = BlendColours(wxColour(rgb[0], rgb[1], rgb[2]), background, a / 255.0f);
                rgb[0] = c.Red();
                rgb[1] = c.Green();
                rgb[2] = c.Blue();
            }
            if (hasAlpha) fitted.ClearAlpha();
        }
        if (!fitted.IsOk() || fitted.GetWidth() != listWidth || fitted.GetHeight() != listHeight) {
            wxImage slot(listWidth, listHeight, false);
            slot.SetRGB(wxRect(0, 0, listWidth, listHeight), background.Red(), background.Green(), background.Blue());
            if (fitted.IsOk())
                slot.Paste(fitted, (listWidth - fitted.GetWidth()) / 2, (listHeight - fitted.GetHeight()) / 2);
            fitted = slot;
        }
        list->Add(wxBitmap(fitted));
    }
    return list;
}

void DrawPixelRun(int x, int y, int directions, int count, const wxColour& colour, wxImage& image) {
    if (!image.IsOk() || count <= 0) return;
    const int dx = (directions & kRunRight) ? 1 : (directions & kRunLeft) ? -1 : 0;
    const int dy = (directions & kRunDown) ? 1 : (directions & kRunUp) ? -1 : 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    unsigned char* data = image.GetData();
    for (int i = 0; i < count; ++i, x += dx, y += dy) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        unsigned char* p = data + (static_cast<size_t>(y) * width + x) * 3;
        p[0] = colour.Red();
        p[1] = colour.Green();
        p[2] = colour.Blue();
    }
}
