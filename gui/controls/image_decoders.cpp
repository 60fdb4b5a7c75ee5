// PNG and JPEG decoding into a wxImageBuffer.
//
// Both libraries report fatal errors by longjmp. Each decoder therefore keeps
// everything that lives across the jump in one plain job structure (no
// destructors, reached through a pointer, so nothing is cached in a register
// across setjmp), and the functions that call setjmp hold no object with a
// destructor. The error record is filled only after the libraries are done.
#include <png.h>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/stream.h"
#include "gui/controls/images.h"

namespace {

constexpr int32_t kStatusFormat = 3;
constexpr int32_t kStatusMemory = 4;
constexpr int32_t kStatusUnsupported = 5;
constexpr int32_t kStatusInternal = 6;
// Set by a decoder that refuses an image for its size; the size is in the job.
constexpr int32_t kStatusTooLarge = 100;

bool sizeAccepted(uint64_t width, uint64_t height) {
    return width <= static_cast<uint64_t>(kMaxImageSide) && height <= static_cast<uint64_t>(kMaxImageSide) &&
           width * height <= static_cast<uint64_t>(kMaxImagePixels);
}

void reportStatus(ErrorChain& err, const char* context, int32_t status, int64_t width, int64_t height) {
    if (status == kStatusTooLarge)
        setError(err, context, kStatusMemory, "Image too large: %lld x %lld", static_cast<long long>(width),
                 static_cast<long long>(height));
    else
        makeImageError(err, status);
}

// ---- PNG --------------------------------------------------------------------

struct PngJob {
    PBufStream* stream;
    wxImageBuffer* sink;
    png_structp png;
    png_infop info;
    png_infop endInfo;
    unsigned char* pixels;  // malloc'd decode rows, freed on every path
    unsigned char** rows;   // malloc'd row pointers of an interlaced image
    int64_t width;
    int64_t height;
};

void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t count) {
    auto* stream = static_cast<PBufStream*>(png_get_io_ptr(png));
    bool complete = false;
    {
        // Scoped so that no destructor is pending when png_error jumps.
        ErrorChain err;
        int32_t n = 0;
        complete = count <= 0x7FFFFFFF && stream->Read(out, static_cast<int32_t>(count), n, err) &&
                   n == static_cast<int32_t>(count);
    }
    if (!complete) png_error(png, "PNG data ends early");
}

// Writes one row of 8-bit samples (1, 3 or 4 channels) into a plain
// wxImageBuffer's storage: what SetPixel would store, without a call per
// pixel. A subclass of the buffer always gets its SetPixel calls.
bool rowToStorage(wxImageBuffer& sink, int32_t y, const unsigned char* row, int32_t width, int channels) {
    if (typeid(sink) != typeid(wxImageBuffer) || !sink.rgb || y < 0 || y >= sink.height || width != sink.width)
        return false;
    if (channels == 4 && !sink.alpha) return false;
    unsigned char* out = sink.rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    if (channels == 3) {
        std::memcpy(out, row, static_cast<size_t>(width) * 3);
    } else if (channels == 1) {
        for (int32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = row[x];
    } else {
        unsigned char* alpha = sink.alpha + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x, out += 3, row += 4) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            alpha[x] = row[3];
        }
    }
    return true;
}

void pngRowToSink(wxImageBuffer& sink, int32_t y, const unsigned char* row, int32_t width, int channels, int depth) {
    if (depth == 8 && rowToStorage(sink, y, row, width, channels)) return;
    if (depth == 8) {
        for (int32_t x = 0; x < width; ++x, row += channels) {
            uint32_t argb;
            if (channels == 1)
                argb = 0xFF000000u + row[0] * 0x010101u;
            else if (channels == 3)
                argb = 0xFF000000u | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
            else
                argb = uint32_t(row[3]) << 24 | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
            sink.SetPixel(x, y, argb);
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x, row += channels * 2) {
        float v[4] = {0, 0, 0, 1.0f};
        for (int c = 0; c < channels; ++c) v[c] = static_cast<float>(row[2 * c] << 8 | row[2 * c + 1]) / 65535.0f;
        if (channels == 1) v[1] = v[2] = v[0];
        sink.SetPixelFloat(x, y, v);
    }
}

// Runs libpng. Holds no object with a destructor: libpng may jump back here.
int32_t decodePng(PngJob* job) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
    if (!job->png) return kStatusInternal;
    job->info = png_create_info_struct(job->png);
    job->endInfo = job->info ? png_create_info_struct(job->png) : nullptr;
    if (!job->info || !job->endInfo) {
        png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
        return kStatusInternal;
    }
    if (setjmp(png_jmpbuf(job->png))) {
        png_destroy_read_struct(&job->png, &job->info, &job->endInfo);
        return kStatusFormat;
    }
    // libpng's own check of the header against the side limit; the pixel
    // count is checked below, before anything the size of the image exists.
    png_set_user_limits(job->png, kMaxImageSide, kMaxImageSide);
    png_set_read_fn(job->png, job->stream, pngRead);
    png_set_sig_bytes(job->png, 8);
    png_read_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    if (!sizeAccepted(static_cast<uint64_t>(job->width), static_cast<uint64_t>(job->height))) {
        png_destroy_read_struct(&job->png, &job->info, &job->endInfo);
        return kStatusTooLarge;
    }
    // PACKING and EXPAND: palettes and grey under 8 bits become 8-bit, tRNS
    // becomes alpha.
    png_set_packing(job->png);
    png_set_expand(job->png);
    const int passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    const int colourType = png_get_color_type(job->png, job->info);
    const int channels = png_get_channels(job->png, job->info);
    const int depth = png_get_bit_depth(job->png, job->info);
    const bool typeAccepted =
        colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGBA;
    const bool layoutAccepted = (channels == 1 || channels == 3 || channels == 4) && (depth == 8 || depth == 16);
    if (!typeAccepted || !layoutAccepted) {
        png_destroy_read_struct(&job->png, &job->info, &job->endInfo);
        return kStatusUnsupported;
    }
    job->sink->SetSize(static_cast<int32_t>(job->width), static_cast<int32_t>(job->height));
    if (!job->sink->Allocate(channels == 4)) {
        png_destroy_read_struct(&job->png, &job->info, &job->endInfo);
        return kStatusMemory;
    }
    const size_t rowBytes = png_get_rowbytes(job->png, job->info);
    const int32_t width = static_cast<int32_t>(job->width);
    const int32_t height = static_cast<int32_t>(job->height);
    if (passes == 1) {
        // One row at a time: no copy of the whole decoded image.
        job->pixels = static_cast<unsigned char*>(std::malloc(rowBytes));
        if (!job->pixels) png_error(job->png, "out of memory");
        for (int32_t y = 0; y < height; ++y) {
            png_read_row(job->png, job->pixels, nullptr);
            pngRowToSink(*job->sink, y, job->pixels, width, channels, depth);
        }
    } else {
        job->pixels = static_cast<unsigned char*>(std::malloc(rowBytes * static_cast<size_t>(height)));
        job->rows = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*) * static_cast<size_t>(height)));
        if (!job->pixels || !job->rows) png_error(job->png, "out of memory");
        for (int32_t y = 0; y < height; ++y) job->rows[y] = job->pixels + rowBytes * static_cast<size_t>(y);
        png_read_image(job->png, job->rows);
        for (int32_t y = 0; y < height; ++y) pngRowToSink(*job->sink, y, job->rows[y], width, channels, depth);
    }
    png_read_end(job->png, job->endInfo);
    png_destroy_read_struct(&job->png, &job->info, &job->endInfo);
    return 0;
}

// ---- JPEG -------------------------------------------------------------------

// A progressive file may carry any number of scans, each costing a pass over
// the coefficients; real encoders write a dozen at most.
constexpr int kMaxJpegScans = 500;
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

struct JpegJob {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    const unsigned char* data;
    size_t length;
    wxImageBuffer* sink;
    int64_t width;
    int64_t height;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* job = static_cast<JpegJob*>(cinfo->client_data);
    std::longjmp(job->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {}

void jpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->progressive_mode && d->input_scan_number > kMaxJpegScans) {
        cinfo->err->msg_code = JERR_NOT_COMPILED;
        cinfo->err->error_exit(cinfo);
    }
}

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

boolean jpegFillInput(j_decompress_ptr cinfo) {
    // The whole array was handed over at once: asking for more means the
    // data ended early.
    cinfo->err->msg_code = JERR_INPUT_EMPTY;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    return FALSE;
}

void jpegSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = cinfo->src;
    const size_t skip = static_cast<size_t>(count) < source->bytes_in_buffer ? static_cast<size_t>(count)
                                                                              : source->bytes_in_buffer;
    source->next_input_byte += skip;
    source->bytes_in_buffer -= skip;
}

// Runs libjpeg. Holds no object with a destructor: libjpeg may jump back here.
int32_t decodeJpeg(JpegJob* job) {
    job->cinfo.err = jpeg_std_error(&job->errorManager);
    job->errorManager.error_exit = jpegErrorExit;
    job->errorManager.output_message = jpegOutputMessage;
    job->cinfo.client_data = job;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&job->cinfo);
        return kStatusFormat;
    }
    jpeg_create_decompress(&job->cinfo);
    job->cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    job->progress.progress_monitor = jpegProgress;
    job->cinfo.progress = &job->progress;

    auto* source = static_cast<jpeg_source_mgr*>(
        job->cinfo.mem->alloc_small(reinterpret_cast<j_common_ptr>(&job->cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    source->next_input_byte = job->data;
    source->bytes_in_buffer = job->length;
    source->init_source = jpegInitSource;
    source->fill_input_buffer = jpegFillInput;
    source->skip_input_data = jpegSkipInput;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = jpegTermSource;
    job->cinfo.src = source;

    jpeg_read_header(&job->cinfo, TRUE);
    job->width = job->cinfo.image_width;
    job->height = job->cinfo.image_height;
    if (!sizeAccepted(static_cast<uint64_t>(job->width), static_cast<uint64_t>(job->height))) {
        jpeg_destroy_decompress(&job->cinfo);
        return kStatusTooLarge;
    }
    jpeg_start_decompress(&job->cinfo);
    const int components = job->cinfo.output_components;
    if (components != 1 && components != 3 && components != 4) {
        jpeg_destroy_decompress(&job->cinfo);
        return kStatusFormat;
    }
    const JDIMENSION width = job->cinfo.output_width;
    JSAMPARRAY row = job->cinfo.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&job->cinfo), JPOOL_IMAGE,
                                                  static_cast<JDIMENSION>(components) * width, 1);
    job->sink->SetSize(static_cast<int32_t>(width), static_cast<int32_t>(job->cinfo.output_height));
    if (!job->sink->Allocate(components == 4)) {
        jpeg_destroy_decompress(&job->cinfo);
        return kStatusFormat;
    }
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        if (jpeg_read_scanlines(&job->cinfo, row, 1) != 1) {
            // Only a suspending source returns no row; ours never suspends.
            jpeg_destroy_decompress(&job->cinfo);
            return kStatusFormat;
        }
        const int32_t y = static_cast<int32_t>(job->cinfo.output_scanline) - 1;
        const unsigned char* p = row[0];
        wxImageBuffer& sink = *job->sink;
        if (rowToStorage(sink, y, p, static_cast<int32_t>(width), components)) continue;
        for (JDIMENSION x = 0; x < width; ++x, p += components) {
            uint32_t argb;
            if (components == 1)
                argb = 0xFF000000u + p[0] * 0x010101u;
            else if (components == 3)
                argb = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            else
                argb = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            sink.SetPixel(static_cast<int32_t>(x), y, argb);
        }
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return 0;
}

}  // namespace

void LoadPNGArray(ErrorChain& err, const void* data, uint32_t length, wxImageBuffer& sink) {
    err.reset();
    if (!data || length == 0) {
        setError(err, "LoadPNGArray", kStatusMemory, "Can't read NULL PNG data");
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length < 8 || png_sig_cmp(bytes, 0, 8) != 0 || length > 0x7FFFFFFFu) {
        makeImageError(err, kStatusFormat);
        return;
    }
    // The header is the first chunk (libpng insists): refuse an oversized
    // image by its IHDR before libpng allocates anything for it.
    if (length >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
        auto be32 = [](const unsigned char* p) {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t width = be32(bytes + 16), height = be32(bytes + 20);
        if (!sizeAccepted(width, height)) {
            reportStatus(err, "LoadPNGArray", kStatusTooLarge, width, height);
            return;
        }
    }
    PBufStream stream;
    stream.SetReadOnlyBuffer(bytes + 8, static_cast<int32_t>(length - 8));
    {
        ErrorChain openErr;
        if (!stream.Open(openErr)) {
            makeImageError(err, kStatusInternal);
            return;
        }
    }
    PngJob job{};
    job.stream = &stream;
    job.sink = &sink;
    const int32_t status = decodePng(&job);
    std::free(job.pixels);
    std::free(job.rows);
    reportStatus(err, "LoadPNGArray", status, job.width, job.height);
}

void LoadJPGArray(ErrorChain& err, const void* data, uint32_t length, wxImageBuffer& sink) {
    err.reset();
    if (!data || length == 0) {
        setError(err, "LoadJPGArray", kStatusMemory, "Can't read NULL JPEG data");
        return;
    }
    // The job is large (the decompressor alone is over 600 bytes) and must not
    // move while libjpeg holds pointers into it.
    auto* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
    if (!job) {
        makeImageError(err, kStatusMemory);
        return;
    }
    job->data = static_cast<const unsigned char*>(data);
    job->length = length;
    job->sink = &sink;
    const int32_t status = decodeJpeg(job);
    const int64_t width = job->width, height = job->height;
    std::free(job);
    reportStatus(err, "LoadJPGArray", status, width, height);
}
