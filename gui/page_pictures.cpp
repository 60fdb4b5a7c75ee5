// The page builder's picture cache.
#include "gui/page_pictures.h"

#include <memory>
#include <string>
#include <unordered_map>

#include <wx/module.h>

#include "gui/controls/image_ops.h"
#include "gui/controls/images.h"
#include "gui/main_frame.h"
#include "installer/core/installer.h"

namespace {

struct CachedPicture {
    wxBitmap bitmap;  // element pictures
    wxImage image;    // the language flag
};

// Keys hold the kind, the sizes and the colour before the alias, so that no
// alias text can make two different requests share a key.
std::unordered_map<std::string, CachedPicture>* cache = nullptr;
// Counts attempts, not successes: it rises once the payload bytes are there, even if decoding then
// fails. clearPagePictures leaves it as it is.
int64_t decodeCount = 0;

// Creates the map on first use, so a lookup after clearPagePictures starts a new, empty cache.
std::unordered_map<std::string, CachedPicture>& pictures() {
    if (!cache) cache = new std::unordered_map<std::string, CachedPicture>();
    return *cache;
}

wxImage decodeAlias(Installer& installer, const char* alias) {
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    installer.GetAliasData(err, alias, size, data);
    // The upper bound keeps the size within a positive 32-bit value, so the cast below cannot cut
    // it short.
    if (err || !data || size <= 0 || size > 0x7fffffff) return wxImage();
    ++decodeCount;
    return LoadImageArray(data.get(), static_cast<uint32_t>(size));
}

// For example, kind 'e', 40 by 30, colour 255 and alias "Logo" give "e40x30/255/Logo". A null
// alias shares its key with an empty one.
std::string keyOf(char kind, int32_t width, int32_t height, int64_t colour, const char* alias) {
    std::string key(1, kind);
    key += std::to_string(width);
    key += 'x';
    key += std::to_string(height);
    key += '/';
    key += std::to_string(colour);
    key += '/';
    key += alias ? alias : "";
    return key;
}

// Empties the cache while the toolkit still runs, so that no bitmap is freed
// after the toolkit is gone.
class PagePictureModule : public wxModule {
public:
    bool OnInit() override { return true; }
    void OnExit() override { clearPagePictures(); }

private:
    wxDECLARE_DYNAMIC_CLASS(PagePictureModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(PagePictureModule, wxModule);

}  // namespace

wxBitmap pagePicture(Installer& installer, const char* alias, int32_t width, int32_t height,
                     int64_t backgroundColour) {
    const std::string key = keyOf('e', width, height, backgroundColour, alias);
    auto& map = pictures();
    if (auto found = map.find(key); found != map.end()) return found->second.bitmap;
    // The empty entry goes in before anything is read, so each early return below leaves it behind
    // as the remembered failure. The reference stays valid because an unordered_map does not move
    // its elements when it grows.
    CachedPicture& entry = map[key];
    wxImage image = decodeAlias(installer, alias);
    if (!image.IsOk()) return entry.bitmap;
    // If either side is 0 or negative the picture keeps its own size, but the key still holds the
    // values as passed.
    if (width > 0 && height > 0) image = RescaleImage(image, width, height);
    if (!image.IsOk()) return entry.bitmap;
    if (image.HasAlpha()) {
        TintImage(image, MainFrame::colourFromRGB(backgroundColour));
    } else {
        ReplaceGreyPixels(image);
    }
    entry.bitmap = wxBitmap(image);
    return entry.bitmap;
}

wxImage languageFlag(Installer& installer, int32_t side) {
    const std::string key = keyOf('f', side, side, 0, "Language");
    auto& map = pictures();
    if (auto found = map.find(key); found != map.end()) return found->second.image;
    CachedPicture& entry = map[key];
    // The entry already exists here, so a side below 1 is also remembered as empty, without
    // reading the payload.
    if (side < 1) return entry.image;
    wxImage image = decodeAlias(installer, "Language");
    if (!image.IsOk()) return entry.image;
    image = ResampleImage(ProcessResampleCache(), image, side, side);
    if (!image.IsOk()) return entry.image;
    if (!image.HasAlpha()) ReplaceGreyPixels(image);
    entry.image = image;
    return entry.image;
}

int64_t pagePictureDecodeCount() { return decodeCount; }

void clearPagePictures() {
    // Deleting a null pointer does nothing, so repeated calls are harmless. Resetting the pointer
    // is what lets pictures() build a new map instead of using the freed one.
    delete cache;
    cache = nullptr;
}
