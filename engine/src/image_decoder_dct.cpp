// DCT (JPEG) data through libjpeg-turbo's libjpeg interface.
//
// libjpeg reports a fatal error by calling error_exit, which must not return; here it
// longjmps back into run_decoder. A longjmp that skipped a C++ destructor would be
// undefined, so run_decoder holds only trivial locals and reaches C++ objects through
// the sink, whose only call is noexcept.
#include "image_decoder.h"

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

// Owns the RGBA buffer on the C++ side of the jump.
struct Sink
{
    DecodedImage image;

    // The pixel bound is applied to the header's size before anything is decoded.
    std::uint8_t* allocate(std::uint32_t width, std::uint32_t height) noexcept
    {
        const std::optional<std::size_t> bytes = rgba_size(width, height);
        if (!bytes || *bytes == 0)
            return nullptr;
        try {
            image = white_image(width, height, *bytes);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return image.data.data();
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
    } else {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    std::uint8_t* out = sink.allocate(cinfo.image_width, cinfo.image_height);
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const unsigned channels = static_cast<unsigned>(cinfo.output_components);
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        (channels != 1 && channels != 3)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Freed with the decompressor, so a longjmp cannot leak it.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * channels, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* dst = out + std::size_t{cinfo.output_scanline} * cinfo.output_width * 4;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        const JSAMPLE* src = row[0];
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x, dst += 4, src += channels) {
            dst[0] = src[0];
            dst[1] = src[channels == 3 ? 1 : 0];
            dst[2] = src[channels == 3 ? 2 : 0];
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<DecodedImage> decode_dct(ByteView data)
{
    Sink sink;
    if (!run_decoder(data, sink))
        return std::nullopt;
    return std::move(sink.image);
}

}  // namespace quarnel::image_decoder
