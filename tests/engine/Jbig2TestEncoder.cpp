/*
 * Builds JBIG2 streams for the decoder tests by wrapping bytes in layers: coded pixels go into
 * region data, that into a segment, the segments into a page, and the page behind a file header.
 * The pixel contexts come from the decoder's own functions, so only a comparison with an outside
 * decoder checks those independently.
 */
#include "Jbig2TestEncoder.h"

#include "MqEncoder.h"

namespace quarnel::codec_test {

namespace {

// Appends the value most significant byte first, as JBIG2 stores its fields: 72 becomes 00 00 00
// 48.
void put_u32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Compares whole bytes, so padding bits at the end of a row count too. The row above the first is
// taken as white.
bool row_equals_previous(const Jbig2Bitmap& b, std::uint32_t y)
{
    for (std::uint32_t i = 0; i < b.stride; ++i) {
        const std::uint8_t above = y == 0 ? 0 : b.data[std::size_t{y - 1} * b.stride + i];
        if (b.data[std::size_t{y} * b.stride + i] != above)
            return false;
    }
    return true;
}

}  // namespace

Bytes encode_generic_region(const Jbig2Bitmap& bitmap, int templ, bool tpgdon,
                            const std::vector<jbig2::AtPixel>& at)
{
    // The sizes are 2^16, 2^13, 2^10 and 2^10, one entry for each value of the template's context
    // bits. templ must be 0 to 3.
    static constexpr std::size_t kContexts[4] = {65536, 8192, 1024, 1024};
    std::vector<MqContext> contexts(kContexts[templ]);
    MqEncoder encoder;
    // The decoder's view: rows decoded so far, the rest still white.
    Jbig2Bitmap seen(bitmap.width, bitmap.height);
    int ltp = 0;
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        if (tpgdon) {
            const int typical = row_equals_previous(bitmap, y) ? 1 : 0;
            // Codes the change of state, not the state: rows that are typical 0, 1, 1, 0 are coded
            // as 0, 1, 0, 1.
            encoder.encode(typical ^ ltp, contexts[jbig2::sltp_context(templ)]);
            ltp = typical;
            if (ltp) {
                // A skipped row codes no pixels but still has to be recorded, because the contexts
                // of the rows below read it.
                for (std::uint32_t x = 0; x < bitmap.width; ++x)
                    seen.set_pixel(x, y, bitmap.pixel(x, y));
                continue;
            }
        }
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            const int bit = bitmap.pixel(x, y);
            // The context is taken from seen, not bitmap, so an AT pixel that is not decoded yet
            // reads as white here too.
            encoder.encode(bit, contexts[jbig2::generic_context(seen, x, y, templ, at)]);
            seen.set_pixel(x, y, bit);
        }
    }
    Bytes data = encoder.finish();
    data.push_back(0xFF);
    data.push_back(0xAC);
    return data;
}

Bytes jbig2_segment(std::uint32_t number, std::uint8_t type, const Bytes& data,
                    std::optional<std::uint32_t> declared_length)
{
    Bytes out;
    put_u32(out, number);
    out.push_back(type);  // page association in one byte
    out.push_back(0x00);  // no referred-to segments
    out.push_back(0x01);  // page 1
    put_u32(out, declared_length.value_or(static_cast<std::uint32_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes page_information(std::uint32_t width, std::uint32_t height)
{
    Bytes out;
    put_u32(out, width);
    put_u32(out, height);
    put_u32(out, 72);
    put_u32(out, 72);
    out.push_back(0x00);
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
}

Bytes generic_region_data(const GenericRegion& region)
{
    const std::vector<jbig2::AtPixel> at =
        region.at.empty() ? jbig2::nominal_at_pixels(region.templ) : region.at;
    Bytes out;
    put_u32(out, region.bitmap.width);
    put_u32(out, region.bitmap.height);
    put_u32(out, region.x);
    put_u32(out, region.y);
    out.push_back(static_cast<std::uint8_t>(region.op & 7));
    // Bit 0 is MMR, bits 1 and 2 the template, bit 3 typical prediction: template 2 with
    // prediction gives 4 | 8 = 12.
    out.push_back(static_cast<std::uint8_t>((region.mmr ? 1 : 0) | (region.templ << 1) | (region.tpgdon ? 8 : 0)));
    for (const jbig2::AtPixel& p : at) {
        out.push_back(static_cast<std::uint8_t>(p.x));
        out.push_back(static_cast<std::uint8_t>(p.y));
    }
    const Bytes coded = encode_generic_region(region.bitmap, region.templ, region.tpgdon, at);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

Bytes page_segments(std::uint32_t width, std::uint32_t height, const std::vector<GenericRegion>& regions)
{
    Bytes out = jbig2_segment(0, 48, page_information(width, height));
    std::uint32_t number = 1;
    for (const GenericRegion& region : regions) {
        const Bytes seg = jbig2_segment(number++, 39, generic_region_data(region));
        out.insert(out.end(), seg.begin(), seg.end());
    }
    // Numbering runs on from the regions: after two regions, end of page is 3 and end of file is
    // 4.
    for (std::uint8_t type : {49, 51}) {
        const Bytes seg = jbig2_segment(number++, type, {});
        out.insert(out.end(), seg.begin(), seg.end());
    }
    return out;
}

Bytes jbig2_file(const Bytes& segments, std::uint8_t flags)
{
    Bytes out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, flags};
    // Bit 1 declares the page count unknown, so the field is left out altogether.
    if ((flags & 2) == 0)
        put_u32(out, 1);
    out.insert(out.end(), segments.begin(), segments.end());
    return out;
}

}  // namespace quarnel::codec_test
