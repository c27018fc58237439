/*
 * Builds image test inputs in memory. PDF text goes through the engine's parser, the profile comes
 * from Little CMS, and the two JPEG writers run the same libjpeg sequence: set up the compressor,
 * fill one reused row per scanline from the quadrants it crosses, finish, then copy the bytes out.
 * The functions share no state, but the order of libjpeg calls inside them matters.
 */
#include "ImageTestData.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>

#include <jpeglib.h>

namespace quarnel::image_test {

Bytes bytes_of(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

PdfDict dict(std::string_view text)
{
    const Bytes data = bytes_of(text);
    std::uint64_t pos = 0;
    const std::optional<PdfObject> parsed = pdf_object::parse_object(data, pos);
    const PdfDict* d = parsed ? parsed->as_dict() : nullptr;
    EXPECT_TRUE(d) << text;
    return d ? d->clone() : PdfDict();
}

Bytes srgb_profile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // With a null buffer Little CMS only reports the size needed; the second call fills it.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

Bytes jpeg_quadrants(std::uint32_t width, std::uint32_t height, const std::vector<Rgb>& quadrants, int components,
                     JpegScans scans)
{
    // libjpeg keeps a pointer to the script, not a copy, so the vector must stay alive and
    // unchanged until compression ends.
    std::vector<jpeg_scan_info> script;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);  // a test-side failure exits the test program
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Reads in_color_space and fills num_components and comp_info, so the quality, sampling and
    // scan settings have to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // No chroma subsampling: a quadrant on whole 8 × 8 blocks then decodes flat.
    for (int i = 0; i < cinfo.num_components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    if (scans == JpegScans::progressive) {
        jpeg_simple_progression(&cinfo);
    } else if (scans == JpegScans::every_bit) {
        // Successive approximation from bit 10 (libjpeg's deepest for 8-bit samples) down
        // to bit 0, the DC of all components together, each AC coefficient on its own.
        constexpr int kTopBit = 10;
        // The first DC scan leaves out the low 10 bits and ten refinements add one each, which
        // makes 11 scans. Every AC coefficient takes 11 as well, so colour needs 11 + 3 × 63 × 11
        // = 2,090.
        jpeg_scan_info dc{components, {0, 1, 2, 3}, 0, 0, 0, kTopBit};
        script.push_back(dc);
        for (int al = kTopBit - 1; al >= 0; --al)
            script.push_back({components, {0, 1, 2, 3}, 0, 0, al + 1, al});
        for (int c = 0; c < components; ++c)
            for (int k = 1; k < 64; ++k) {
                script.push_back({1, {c}, k, k, 0, kTopBit});
                for (int al = kTopBit - 1; al >= 0; --al)
                    script.push_back({1, {c}, k, k, al + 1, al});
            }
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t{width} * static_cast<std::size_t>(components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t y = cinfo.next_scanline;
        for (std::uint32_t x = 0; x < width; ++x) {
            // In a 16 × 16 image, x = 8, y = 7 gives 0 + 1, the top right; x = 3, y = 12 gives 2 +
            // 0, the bottom left. The vector must hold four entries.
            const Rgb& c = quadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            for (int k = 0; k < components; ++k)
                row[std::size_t{x} * components + k] = k < 3 ? c[k] : 0;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // size is final only after jpeg_finish_compress. libjpeg allocated the buffer and
    // jpeg_destroy_compress leaves it to the caller, so it is copied, then freed.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes jpeg_cmyk_quadrants(std::uint32_t width, std::uint32_t height, const std::vector<Cmyk>& inks, CmykJpeg layout)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (layout == CmykJpeg::adobe_ycck)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // libjpeg turns this flag on by itself for CMYK and YCCK, so it is set after the colour space.
    // The sampling factors below wait for the same reason.
    cinfo.write_Adobe_marker = layout != CmykJpeg::plain;
    jpeg_set_quality(&cinfo, 95, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t{width} * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t y = cinfo.next_scanline;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Cmyk& ink = inks[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            for (int k = 0; k < 4; ++k)
                row[std::size_t{x} * 4 + k] = layout == CmykJpeg::plain ? ink[k] : 255 - ink[k];
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::size_t find_marker(const Bytes& jpeg, std::uint8_t code)
{
    // Starting past the two SOI bytes leaves 0 free to mean not found. Raw byte pairs are compared
    // without walking segment lengths, so a pair inside a payload matches too.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    return 0;
}

}  // namespace quarnel::image_test
