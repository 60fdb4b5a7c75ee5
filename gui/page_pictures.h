// The pictures of the page builder: Image and SlideShow elements and the flag
// of the language button, read from the payload by alias, decoded and fitted
// once per process and kept for every later page that asks for the same
// alias, size and colour. Showing a page again therefore reads and decodes
// nothing.
//
// The cache holds toolkit bitmaps and images; it is emptied when the toolkit
// shuts down (a toolkit module), so nothing outlives the toolkit. A picture
// that cannot be read or decoded is remembered as empty and not tried again.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/image.h>

class Installer;

// The picture of an Image or SlideShow element: the payload file `alias`
// decoded, scaled to width x height when both are positive, then composited
// over `backgroundColour` (red in bits 0-7; unset 0xFFFFFF is white) when it
// has alpha, else with its 240-grey pixels moved off the toolkit's grey. An
// empty bitmap when the file cannot be read or decoded.
wxBitmap pagePicture(Installer& installer, const char* alias, int32_t width, int32_t height,
                     int64_t backgroundColour);

// The flag of the language button: the payload file "Language" decoded and
// scaled to a square of `side` pixels, its 240-grey pixels moved when it has
// no alpha. An empty image when it cannot be had.
wxImage languageFlag(Installer& installer, int32_t side);

// How many payload files the cache has decoded so far (tests and the
// performance check: showing a page again must not raise it).
int64_t pagePictureDecodeCount();

// Empties the cache (tests; the toolkit shutdown does it too).
void clearPagePictures();
