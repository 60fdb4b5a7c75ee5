// Writes a sample set of images into a directory: a 400 x 300 splash picture
// (PNG and JPEG), a raw icon and a damaged PNG, for the gallery and for
// looking at by hand.
//
//   image_writer DIR
#include <cstdio>
#include <string>

#include "image_writer.h"

namespace {

bool save(const std::string& path, const image_writer::Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

uint8_t splashSample(int x, int y, int c) {
    // A blue-to-orange diagonal gradient with a white frame, easy to recognise.
    if (x < 4 || y < 4 || x >= 396 || y >= 296) return 255;
    const int t = (x + y) * 255 / 700;
    return static_cast<uint8_t>(c == 0 ? t : c == 1 ? 80 + t / 3 : 255 - t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_writer DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<uint8_t> rgba(400 * 300 * 4);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            for (int c = 0; c < 4; ++c) rgba[(y * 400 + x) * 4 + c] = c == 3 ? 255 : splashSample(x, y, c);
    std::vector<uint32_t> icon(32 * 32);
    for (int i = 0; i < 32 * 32; ++i) icon[i] = ((i % 32) < 16 ? 0xFF2060C0u : 0x80C02020u);
    const auto png = image_writer::WritePngRgba(400, 300, rgba, false);
    bool ok = save(dir + "/splash.png", png) &&
              save(dir + "/splash.jpg", image_writer::WriteJpeg(400, 300, 3, 90, false, splashSample)) &&
              save(dir + "/icon.raw", image_writer::WriteRaw(32, 32, icon)) &&
              save(dir + "/damaged.png", image_writer::Truncated(png, png.size() / 2));
    return ok ? 0 : 1;
}
