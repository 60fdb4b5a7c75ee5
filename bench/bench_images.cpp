// Image decoding and resampling against the toolkit's own: ResampleImage
// must be at least as fast as wxImage::Scale with wxIMAGE_QUALITY_HIGH, and
// LoadImageArray within 1.5 times of wxImage loading the same PNG or JPEG.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include "gui/controls/image_ops.h"
#include "gui/controls/images.h"
#include "image_writer.h"

namespace {

// The 400 x 300 target is an exact quarter of this size, while 1004 x 686 scales width and height
// by different, uneven factors.
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

// Each channel mixes a horizontal ramp, a vertical ramp and an x * y pattern with its own weights,
// and the mask wraps the sum into a byte. For x = 100, y = 50, channel 0 gives 14 + 30 + 78 = 122
// and channel 1 gives 28 + 20 + 39 = 87.
uint8_t photoSample(int x, int y, int c) {
    // Smooth shapes with some texture, so neither codec meets a trivial image.
    const int v = (x * (c + 1) / 7 + y * (3 - c) / 5 + ((x * y) >> (6 + c))) & 0xFF;
    return static_cast<uint8_t>(v);
}

const wxImage& sourceImage() {
    static const wxImage image = [] {
        // Not cleared, since the loop writes every pixel. SetAlpha has to come before GetAlpha, as
        // it allocates the alpha plane.
        wxImage result(kWidth, kHeight, false);
        result.SetAlpha();
        unsigned char* rgb = result.GetData();
        unsigned char* alpha = result.GetAlpha();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x, rgb += 3) {
                // wxImage keeps alpha apart from the colours, so rgb moves by 3 a pixel and alpha
                // by 1. The alpha values stay between 192 and 255: x + y = 70 gives 255 - 6 = 249.
                for (int c = 0; c < 3; ++c) rgb[c] = photoSample(x, y, c);
                *alpha++ = static_cast<unsigned char>(255 - (x + y) % 64);
            }
        return result;
    }();
    return image;
}

// The same picture as sourceImage, but opaque. The bytes are interleaved: x = 2, y = 1, channel 3
// lands at (1600 + 2) * 4 + 3 = 6411.
const image_writer::Bytes& pngBytes() {
    static const image_writer::Bytes bytes = [] {
        std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 4; ++c)
                    rgba[(static_cast<size_t>(y) * kWidth + x) * 4 + c] = c == 3 ? 255 : photoSample(x, y, c);
        return image_writer::WritePngRgba(kWidth, kHeight, rgba, false);
    }();
    return bytes;
}

const image_writer::Bytes& jpegBytes() {
    static const image_writer::Bytes bytes = image_writer::WriteJpeg(kWidth, kHeight, 3, 90, false, photoSample);
    return bytes;
}

// The static makes the registration happen once, though the benchmark function is entered
// repeatedly. wxImage takes ownership of the handlers.
void ensureHandlers() {
    static const bool done = [] {
        wxImage::AddHandler(new wxPNGHandler);
        wxImage::AddHandler(new wxJPEGHandler);
        return true;
    }();
    (void)done;
}

void BM_ResampleImage(benchmark::State& state) {
    const wxImage& source = sourceImage();
    // Lives across the iterations, so what one round leaves in the cache is there for the next.
    ResampleWeightCache cache;
    for (auto _ : state) {
        wxImage result = ResampleImage(cache, source, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(result.GetData());
    }
}
BENCHMARK(BM_ResampleImage)->Args({400, 300})->Args({1004, 686})->Unit(benchmark::kMillisecond);

void BM_WxScaleHigh(benchmark::State& state) {
    const wxImage& source = sourceImage();
    for (auto _ : state) {
        wxImage result =
            source.Scale(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), wxIMAGE_QUALITY_HIGH);
        benchmark::DoNotOptimize(result.GetData());
    }
}
BENCHMARK(BM_WxScaleHigh)->Args({400, 300})->Args({1004, 686})->Unit(benchmark::kMillisecond);

void BM_LoadImageArray(benchmark::State& state) {
    // Encoding happens here, before the loop, so only decoding is timed.
    const image_writer::Bytes& bytes = state.range(0) == 0 ? pngBytes() : jpegBytes();
    state.SetLabel(state.range(0) == 0 ? "png" : "jpeg");
    for (auto _ : state) {
        wxImage image = LoadImageArray(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!image.IsOk()) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(image.GetData());
    }
}
BENCHMARK(BM_LoadImageArray)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WxImageLoad(benchmark::State& state) {
    ensureHandlers();
    const image_writer::Bytes& bytes = state.range(0) == 0 ? pngBytes() : jpegBytes();
    state.SetLabel(state.range(0) == 0 ? "png" : "jpeg");
    // Naming the type spares wxImage from probing its handlers for the format.
    const wxBitmapType type = state.range(0) == 0 ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG;
    for (auto _ : state) {
        // Reading moves the stream's position, so each iteration needs a new one; it reads the
        // bytes in place without copying them.
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        wxImage image(stream, type);
        if (!image.IsOk()) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(image.GetData());
    }
}
BENCHMARK(BM_WxImageLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the initializer spans all the benchmarks.
int main(int argc, char** argv) {
    wxInitializer toolkitBase;  // the image handlers need the base library
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program with status 1 instead of being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
