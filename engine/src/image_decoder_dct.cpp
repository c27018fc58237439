// DCT (JPEG) data through libjpeg-turbo's libjpeg interface.
//
// libjpeg reports a fatal error by calling error_exit, which must not return; here it
// longjmps back into run_decoder. A longjmp that skipped a C++ destructor would be
// undefined, so run_decoder holds only trivial locals and reaches C++ objects through
// the sink, whose only call is noexcept.
#include "image_decoder.h"

#include "numeric.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>

#include <jpeglib.h>

namespace quarnel::image_decoder {

namespace {

// A progressive file can hold any number of scans, each of which walks the whole
// coefficient buffer again; real encoders write about ten.
constexpr int kMaxScans = 1000;

struct ErrorManager
{
    jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
};

[[noreturn]] void error_exit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings about damaged data stay silent: nothing in the engine prints.
void output_message(j_common_ptr) {}

void monitor_scans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        error_exit(cinfo);
}

// Owns the RGBA buffer and the choice of pixels on the C++ side of the jump.
struct Sink
{
    DrawnSize drawn;
    std::optional<Sampling> sampling;
    DecodedImage image;
    std::uint32_t next = 0;  // the decoded row filled next
    // How four-channel samples read as inks.
    CmykDecode cmyk;

    // The pixel bound is applied to the header's size before anything is decoded; the
    // buffer holds the pixels a draw shows of the libjpeg output's size.
    bool allocate(std::uint32_t width, std::uint32_t height, std::uint32_t outWidth, std::uint32_t outHeight) noexcept
    {
        const std::optional<std::size_t> bytes = rgba_size(width, height);
        if (!bytes || *bytes == 0 || outWidth == 0 || outHeight == 0)
            return false;
        try {
            sampling.emplace(outWidth, outHeight, drawn);
            image = sampling->white_image();
            // A side libjpeg reduced was reduced for this draw, even where no pixel is
            // picked after it: a draw of another size must not take it for the whole.
            image.device_columns = image.device_columns || outWidth != width;
            image.device_rows = image.device_rows || outHeight != height;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    bool done() const noexcept { return next >= sampling->height(); }
    // As raw CMYK samples convert: each colour (1 − ink) × (1 − black) × 255, truncated.
    void cmyk_to_rgb(const JSAMPLE* src, std::uint8_t* dst) const noexcept
    {
        float ink[4];
        for (std::size_t k = 0; k < 4; ++k)
            ink[k] = std::clamp(cmyk.min[k] + static_cast<float>(src[k]) / 255.0f * cmyk.span[k], 0.0f, 1.0f);
        const float black = 1.0f - ink[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const float value = (1.0f - ink[k]) * black * 255.0f;
            dst[k] = numeric::saturating_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
        }
    }
    // Takes what the draw shows of output row y, which comes in order.
    void put_row(std::uint32_t y, const JSAMPLE* row, unsigned channels) noexcept
    {
        for (; next < sampling->height() && sampling->row(next) == y; ++next) {
            std::uint8_t* dst = image.data.data() + std::size_t{next} * sampling->width() * 4;
            for (std::uint32_t i = 0; i < sampling->width(); ++i, dst += 4) {
                const JSAMPLE* src = row + std::size_t{sampling->column(i)} * channels;
                if (channels == 4) {
                    cmyk_to_rgb(src, dst);
                    continue;
                }
                dst[0] = src[0];
                dst[1] = src[channels == 3 ? 1 : 0];
                dst[2] = src[channels == 3 ? 2 : 0];
            }
        }
    }
};

bool run_decoder(ByteView data, Sink& sink)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = error_exit;
    errors.base.output_message = output_message;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Whole-image coefficient buffers (progressive files) count against the same cap; past
    // it libjpeg fails rather than allocating.
    cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecodedStreamSize);
    progress.progress_monitor = monitor_scans;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.data_precision != 8) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cinfo.num_components == 1) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (cinfo.num_components == 3) {
        cinfo.out_color_space = JCS_RGB;
    } else if (cinfo.num_components == 4) {
        // CMYK as stored, or YCCK turned into it by libjpeg.
        cinfo.out_color_space = JCS_CMYK;
    } else {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg's scaled decode does the reduction's first steps itself, at a fraction of
    // the work: one scale for both sides, the larger of what each side allows.
    cinfo.scale_num = std::max(dct_scale_eighths(cinfo.image_width, sink.drawn.columns),
                               dct_scale_eighths(cinfo.image_height, sink.drawn.rows));
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    const JDIMENSION outWidth = cinfo.output_width;
    const JDIMENSION outHeight = cinfo.output_height;
    if (!sink.allocate(cinfo.image_width, cinfo.image_height, outWidth, outHeight)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const unsigned channels = static_cast<unsigned>(cinfo.output_components);
    if (cinfo.output_width != outWidth || cinfo.output_height != outHeight ||
        (channels != 1 && channels != 3 && channels != 4)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Freed with the decompressor, so a longjmp cannot leak it.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * channels, 1);
    while (cinfo.output_scanline < cinfo.output_height && !sink.done()) {
        const JDIMENSION y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        sink.put_row(y, row[0], channels);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

unsigned dct_scale_eighths(std::uint32_t size, std::uint32_t drawn)
{
    if (drawn == 0)
        return 8;
    // libjpeg's side at scale/8 is the side times scale/8 rounded up.
    for (unsigned eighths : {1u, 2u, 4u})
        if ((std::uint64_t{size} * eighths + 7) / 8 >= drawn)
            return eighths;
    return 8;
}

std::optional<DecodedImage> decode_dct(ByteView data, DrawnSize drawn, const CmykDecode& cmyk)
{
    Sink sink;
    sink.drawn = drawn;
    sink.cmyk = cmyk;
    if (!run_decoder(data, sink))
        return std::nullopt;
    return std::move(sink.image);
}

}  // namespace quarnel::image_decoder
