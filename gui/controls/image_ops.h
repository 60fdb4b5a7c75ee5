// Fitting images to the page and the small pixel operations of the skinned
// controls. GUI thread only; the process-wide weight cache has no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include <wx/colour.h>
#include <wx/image.h>

class wxImageList;

// Weight tables of the line resampler, one per (source count, destination
// count) pair, kept in a singly linked list with new entries at the head and
// never evicted: repeated page builds at the same sizes allocate nothing new.
class ResampleWeightCache {
public:
    ResampleWeightCache() = default;
    ResampleWeightCache(const ResampleWeightCache&) = delete;
    ResampleWeightCache& operator=(const ResampleWeightCache&) = delete;
    // Frees every entry and its table.
    ~ResampleWeightCache();

    // The reciprocal weights (destinationCount floats) for resampling
    // sourceCount samples to destinationCount (sourceCount >= destinationCount
    // >= 1); computed and added on first use. Null when out of memory or for
    // counts outside that range. Valid while the cache lives.
    const float* Weights(uint32_t sourceCount, uint32_t destinationCount);

    // The number of tables held.
    size_t EntryCount() const;

private:
    struct Entry {
        uint32_t sourceCount;
        uint32_t destinationCount;
        float* weights;
        Entry* next;
    };
    Entry* head_ = nullptr;
};

// The process-wide cache, created empty at start-up and freed at exit.
ResampleWeightCache& ProcessResampleCache();

// Fits `source` (W0 x H0) to a request, never beyond the natural size times
// DisplayScale (SW x SH). A positive request side is capped at SW or SH; a
// request of 0 on one side with a positive other side keeps the aspect ratio
// from the other side's capped value; otherwise the side is SW or SH. Within
// 2 pixels of the unscaled source on both sides the source comes back
// unchanged (sharing its data); otherwise ResampleImage with the process-wide
// cache.
wxImage RescaleImage(const wxImage& source, int requestedWidth, int requestedHeight);

// A new width x height image. Enlarging in either direction is the toolkit's
// high-quality scale; shrinking splats every source sample linearly onto its
// two nearest destination samples, row pass then column pass, in floats, and
// normalises each destination by its total weight. Alpha is kept when the
// source has it. An invalid source or a side below 1 gives an empty image.
wxImage ResampleImage(ResampleWeightCache& cache, const wxImage& source, int width, int height);

// Composites an image with alpha over the solid `colour`: each channel c
// becomes trunc((c - T) x a / 255 + T) in single precision and alpha 255. An
// image without alpha is left as it is.
void TintImage(wxImage& image, const wxColour& colour);

// Pixels of exactly (240, 240, 240) become (241, 241, 241).
void ReplaceGreyPixels(wxImage& image);

// An image list of the five task-state images (images[0..4]; the array holds
// five entries), each fitted with RescaleImage and laid opaquely over
// `background` by its alpha (an image without alpha stays as it is). A side of
// 0 or less takes the first image's natural side, otherwise the side times
// DisplayScale. A missing later image, or one that fits smaller than the list,
// is laid centred on the background so that every slot holds one picture of
// the list's size. Null when there is no first image. The caller owns the list.
wxImageList* CreateImageList(const wxImage* images, const wxColour& background, int width, int height);

// Direction bits of DrawPixelRun: x moves +1 with 2, else -1 with 1; y moves
// +1 with 8, else -1 with 4.
constexpr int kRunLeft = 1;
constexpr int kRunRight = 2;
constexpr int kRunUp = 4;
constexpr int kRunDown = 8;

// Sets `count` pixels of `image` to the colour's red, green and blue, the
// first at (x, y), stepping by `directions` after each. Pixels outside the
// image are skipped; a count of 0 or less draws nothing.
void DrawPixelRun(int x, int y, int directions, int count, const wxColour& colour, wxImage& image);
