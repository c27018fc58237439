// The JBIG2 segment readers: JBIG2 files and PDF-embedded segment streams, with page
// information, immediate generic regions and their combination into the page.
#include "jbig2.h"
#include "numeric.h"

#include <algorithm>
#include <array>

namespace quarnel::jbig2 {

namespace {

// Turns JBIG2 segment data into one page bitmap. Each public entry goes through with_allowance,
// which sets up a Work budget and calls a reader: the file and embedded readers step through
// segments with walk, and the raw reader decodes the whole data as a single region. Page
// information creates the page and generic regions are combined into it, so the page must come
// first. Work is passed by reference down to the decoder, and what is left of it tells
// with_allowance how much to charge.
constexpr std::array<std::uint8_t, 8> kFileId = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;

enum SegmentType : std::uint8_t
{
    kImmediateGenericRegion = 38,
    kImmediateLosslessGenericRegion = 39,
    kPageInformation = 48,
    kEndOfPage = 49,
    kEndOfFile = 51,
};

// embedded_bitmap asks this of the first header: 21 of the 64 values of the six-bit type field
// pass, and any other sends the data to raw_region.
bool is_defined_type(std::uint8_t type)
{
    static constexpr std::uint8_t kDefined[] = {0,  4,  6,  7,  16, 20, 22, 23, 36, 38, 39,
                                                40, 42, 43, 48, 49, 50, 51, 52, 53, 62};
    return std::find(std::begin(kDefined), std::end(kDefined), type) != std::end(kDefined);
}

bool is_generic_region(std::uint8_t type)
{
    return type == kImmediateGenericRegion || type == kImmediateLosslessGenericRegion;
}

// The caller has checked that four bytes lie at `at`. Each byte is widened before its shift, as a
// promoted int would run into its sign bit at << 24.
std::uint32_t u32_at(ByteView d, std::uint64_t at)
{
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
           (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Compares by subtraction, so a huge `at` or `count` cannot wrap. With 10 bytes, at 7 and count 4,
// the test 3 >= 4 fails.
bool has(ByteView d, std::uint64_t at, std::uint64_t count)
{
    return at <= d.size() && d.size() - at >= count;
}

enum class Mode
{
    file,
    embedded
};

struct WalkResult
{
    std::optional<Jbig2Bitmap> page;
    bool refused = false;  // an MMR-coded region, a region not decoded, or the stream's work ran out: no image
};

// What one stream may still spend: decisions and region area.
struct Work
{
    std::uint64_t decisions = 0;
    std::uint64_t area = 0;

    // False when the region's area does not fit; else it is taken.
    bool take_area(std::uint64_t pixels)
    {
        if (pixels > area)
            return false;
        area -= pixels;
        return true;
    }
};

// The operator is masked to three bits, so 5 to 7 also arrive here and replace like 4. The caller
// masks off result bits outside the region.
std::uint8_t combine_bits(std::uint8_t d, std::uint8_t s, int op)
{
    switch (op) {
    case 0: return static_cast<std::uint8_t>(d | s);
    case 1: return static_cast<std::uint8_t>(d & s);
    case 2: return static_cast<std::uint8_t>(d ^ s);
    case 3: return static_cast<std::uint8_t>(~(d ^ s));
    default: return s;
    }
}

// Eight region pixels at a time: each region byte lands on one or two page bytes.
void combine(Jbig2Bitmap& page, const Jbig2Bitmap& region, std::uint32_t x, std::uint32_t y, int op)
{
    // x and y lie inside the page, so these differences do not wrap.
    const std::uint32_t rows = std::min(region.height, page.height - y);
    const std::uint32_t cols = std::min(region.width, page.width - x);
    const unsigned shift = x & 7;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = region.data.data() + std::size_t{r} * region.stride;
        std::uint8_t* dst = page.data.data() + std::size_t{y + r} * page.stride + (x >> 3);
        for (std::uint32_t c = 0, j = 0; c < cols; c += 8, ++j) {
            const std::uint32_t valid = std::min<std::uint32_t>(8, cols - c);
            // One bit for each region pixel in this byte, from the top. With 13 columns the second
            // byte has 5: 0xFF00 >> 5 is 0x7F8, and its low byte 0xF8 leaves the padding out.
            const unsigned vm = (0xFF00u >> valid) & 0xFFu;
            const unsigned sb = src[j];
            // The page bits of the region's last column lie inside the page row.
            const auto put = [&](std::uint8_t& d, unsigned mask, unsigned bits) {
                const auto m = static_cast<std::uint8_t>(mask);
                d = static_cast<std::uint8_t>((d & ~m) | (combine_bits(d, static_cast<std::uint8_t>(bits), op) & m));
            };
            // At shift 3 a full byte has mask 0x1F here and 0xE0 in the next page byte. With 5
            // valid pixels the second mask is 0 and dst[j + 1] is left alone, since it may lie
            // past the row or the buffer.
            put(dst[j], vm >> shift, sb >> shift);
            if (shift != 0 && ((vm << (8 - shift)) & 0xFFu) != 0)
                put(dst[j + 1], (vm << (8 - shift)) & 0xFFu, (sb << (8 - shift)) & 0xFFu);
        }
    }
}

// An immediate generic region's data. False when the region is MMR-coded or the
// stream's work runs out.
bool generic_region(ByteView seg, std::uint32_t width, std::uint32_t height,
                    std::optional<Jbig2Bitmap>& page, Work& work)
{
    // Here true means carry on: a segment too short for its fields is skipped. The 18 bytes are
    // four 32-bit values, the operator and the flags.
    if (seg.size() < 18)
        return true;
    const std::uint8_t flags = seg[17];
    const int templ = (flags >> 1) & 3;
    // Each AT pixel takes two bytes, so the coded data begins at 18 + 8 = 26 for template 0 and at
    // 20 for the others.
    const std::size_t at_count = templ == 0 ? 4 : 1;
    if (seg.size() < 18 + 2 * at_count)
        return true;
    if (flags & 1)
        return false;
    const std::uint32_t rw = u32_at(seg, 0), rh = u32_at(seg, 4);
    const std::uint32_t rx = u32_at(seg, 8), ry = u32_at(seg, 12);
    const int op = seg[16] & 7;
    std::vector<AtPixel> at;
    for (std::size_t i = 0; i < at_count; ++i)
        at.push_back({static_cast<std::int8_t>(seg[18 + 2 * i]), static_cast<std::int8_t>(seg[19 + 2 * i])});
    // A region larger than the image could show is never decoded; nor is one that lies
    // outside the page, or one met before any page (it would be dropped).
    if (rw == 0 || rh == 0 || rw > width || rh > height || std::uint64_t{rw} * rh > kMaxPixels)
        return true;
    if (!page || rx >= page->width || ry >= page->height)
        return true;
    // The full region area is charged even when part of it hangs over the page, because all of it
    // is decoded; regions skipped above cost nothing.
    if (!work.take_area(std::uint64_t{rw} * rh))
        return false;
    MqDecoder decoder(seg.subspan(18 + 2 * at_count));
    const std::optional<Jbig2Bitmap> region =
        decode_generic_region(decoder, rw, rh, templ, (flags & 8) != 0, at, work.decisions);
    if (!region)
        return false;
    combine(*page, *region, rx, ry, op);
    return true;
}

// A usable segment replaces the page with a white one, dropping what was combined so far; a short
// or too large one leaves the current page. For a 1700 x 2200 image, width 2480 with unknown
// height becomes 1700 x 2200.
void page_information(ByteView seg, std::uint32_t width, std::uint32_t height,
                      std::optional<Jbig2Bitmap>& page)
{
    if (seg.size() < 19)
        return;
    std::uint32_t pw = u32_at(seg, 0), ph = u32_at(seg, 4);
    if (pw == 0)
        pw = width;
    if (ph == 0 || ph == 0xFFFFFFFF)
        ph = height;
    // The page never exceeds what the image shows.
    pw = std::min(pw, width);
    ph = std::min(ph, height);
    if (std::uint64_t{pw} * ph > kMaxPixels)
        return;
    page.emplace(pw, ph);
}

// The end of the data, an unreadable header or an end segment stops the walk and keeps the page
// built so far. Each round moves pos past at least a header, so zero-length segments cannot stall
// it.
WalkResult walk(ByteView d, std::uint64_t pos, std::uint32_t width, std::uint32_t height, Mode mode, Work& work)
{
    WalkResult result;
    // The shortest header is 11 bytes: number 4, flags 1, count 1, page association 1, length 4.
    while (has(d, pos, 11)) {
        const std::optional<SegmentHeader> header = read_segment_header(d, pos);
        if (!header)
            break;
        const std::uint64_t left = d.size() - header->data_start;
        const bool unknown = header->data_length == kUnknownLength;
        const std::uint8_t type = header->type;
        if (type == kEndOfFile || (mode == Mode::embedded && type == kEndOfPage))
            break;
        // A length running past the data is cut to what is left. An unknown one counts as 0, or
        // for a generic region as the whole rest, which ends the walk.
        std::uint64_t length = unknown ? 0 : std::min<std::uint64_t>(header->data_length, left);
        // A region the engine does not decode (text, pattern, halftone, refinement) would
        // leave its part of the page white: the image is refused rather than drawn so.
        if (type == 4 || type == 6 || type == 7 || type == 20 || type == 22 || type == 23 || type == 40 ||
            type == 42 || type == 43) {
            result.refused = true;
            return result;
        }
        if (is_generic_region(type)) {
            if (unknown)
                length = left;
            if (!generic_region(d.subspan(header->data_start, length), width, height, result.page, work)) {
                result.refused = true;
                return result;
            }
        } else if (type == kPageInformation) {
            page_information(d.subspan(header->data_start, length), width, height, result.page);
        }
        pos = header->data_start + length;
    }
    return result;
}

}  // namespace

// Fields vary in size, so pos moves past each in turn and the last check catches any overrun. On
// success data_start is at most d.size(), which walk relies on when it subtracts.
std::optional<SegmentHeader> read_segment_header(ByteView d, std::uint64_t at)
{
    if (!has(d, at, 6))
        return std::nullopt;
    SegmentHeader h;
    h.number = u32_at(d, at);
    const std::uint8_t flags = d[at + 4];
    h.type = flags & 0x3F;
    std::uint64_t pos = at + 5;
    std::uint64_t count = d[pos] >> 5;
    if (count == 7) {
        if (!has(d, pos, 4))
            return std::nullopt;
        count = u32_at(d, pos) & 0x1FFFFFFF;
        // One bit for each reference plus one, rounded up to bytes: count 10 gives 11 bits, so 4 +
        // 18 / 8 = 6 bytes.
        pos += 4 + (count + 1 + 7) / 8;  // retention flags, not read
    } else {
        pos += 1;
    }
    const std::uint64_t ref_size = h.number <= 256 ? 1 : (h.number <= 65536 ? 2 : 4);
    pos += count * ref_size;           // referred-to segment numbers, not read
    pos += (flags & 0x40) ? 4 : 1;     // page association, not read
    if (!has(d, pos, 4))
        return std::nullopt;
    h.data_length = u32_at(d, pos);
    h.data_start = pos + 4;
    return h;
}

namespace {

// The data has no header to give parameters, so template 0, its nominal AT pixels and no typical
// prediction are assumed.
std::optional<Jbig2Bitmap> raw_region(ByteView data, std::uint32_t width, std::uint32_t height, Work& work)
{
    if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPixels)
        return std::nullopt;
    if (!work.take_area(std::uint64_t{width} * height))
        return std::nullopt;
    MqDecoder decoder(data);
    std::optional<Jbig2Bitmap> bitmap =
        decode_generic_region(decoder, width, height, 0, false, nominal_at_pixels(0), work.decisions);
    if (!bitmap || bitmap->data.empty())
        return std::nullopt;
    return bitmap;
}

std::optional<Jbig2Bitmap> file_bitmap(ByteView data, std::uint32_t width, std::uint32_t height, Work& work)
{
    if (data.size() <= 8)
        return std::nullopt;
    // A flags byte follows the 8 id bytes; its bit 1 means the four-byte page count is absent, so
    // segments begin at 9 rather than 8 + 1 + 4 = 13.
    const std::uint64_t start = (data[8] & 2) ? 9 : 13;
    WalkResult result = walk(data, start, width, height, Mode::file, work);
    if (result.refused)
        return std::nullopt;
    // A page made for an image of zero width or height has no bytes and counts as none; raw_region
    // then rejects the size.
    if (result.page && !result.page->data.empty())
        return std::move(result.page);
    return raw_region(data, width, height, work);
}

std::optional<Jbig2Bitmap> embedded_bitmap(ByteView data, std::uint32_t width, std::uint32_t height, Work& work)
{
    if (width == 0 || height == 0)
        return std::nullopt;
    const std::optional<SegmentHeader> first = read_segment_header(data, 0);
    // The first header decides how the data is read: a defined type whose length fits, or an
    // unknown length on a generic region. Once it passes, a walk without a page gives no image,
    // with no raw attempt.
    const bool parses = [&] {
        if (!first || !is_defined_type(first->type))
            return false;
        const std::uint64_t left = data.size() - std::min<std::uint64_t>(first->data_start, data.size());
        if (first->data_start > data.size())
            return false;
        if (first->data_length == kUnknownLength)
            return is_generic_region(first->type);
        return first->data_length <= left;
    }();
    if (!parses)
        return raw_region(data, width, height, work);
    WalkResult result = walk(data, 0, width, height, Mode::embedded, work);
    if (result.refused || !result.page || result.page->data.empty())
        return std::nullopt;
    return std::move(result.page);
}

bool has_file_id(ByteView data)
{
    return data.size() >= kFileId.size() && std::equal(kFileId.begin(), kFileId.end(), data.begin());
}

using Reader = std::optional<Jbig2Bitmap> (*)(ByteView, std::uint32_t, std::uint32_t, Work&);

// Runs a reader with the stream's share of the allowance, and charges what it spent.
std::optional<Jbig2Bitmap> with_allowance(Reader reader, ByteView data, std::uint32_t width,
                                          std::uint32_t height, DecodeAllowance* given)
{
    DecodeAllowance fresh;
    DecodeAllowance& allowance = given ? *given : fresh;
    const std::uint64_t own = numeric::saturating_mul(data.size(), kDecisionsPerByte);
    Work work;
    work.decisions = allowance.limit(own);
    work.area = numeric::saturating_mul(std::uint64_t{width} * height, kRegionAreaPerImage);
    // Kept so that the difference can be charged afterwards, whether or not the reader returned a
    // bitmap.
    const std::uint64_t start = work.decisions;
    std::optional<Jbig2Bitmap> bitmap = reader(data, width, height, work);
    allowance.charge(start - work.decisions, own);
    return bitmap;
}

}  // namespace

std::optional<Jbig2Bitmap> decode_raw(ByteView data, std::uint32_t width, std::uint32_t height,
                                      DecodeAllowance* allowance)
{
    return with_allowance(raw_region, data, width, height, allowance);
}

std::optional<Jbig2Bitmap> decode_file(ByteView data, std::uint32_t width, std::uint32_t height,
                                       DecodeAllowance* allowance)
{
    return with_allowance(file_bitmap, data, width, height, allowance);
}

std::optional<Jbig2Bitmap> decode_embedded(ByteView data, std::uint32_t width, std::uint32_t height,
                                           DecodeAllowance* allowance)
{
    return with_allowance(embedded_bitmap, data, width, height, allowance);
}

std::optional<Jbig2Bitmap> decode(ByteView data, std::uint32_t width, std::uint32_t height,
                                  DecodeAllowance* allowance)
{
    return with_allowance(has_file_id(data) ? file_bitmap : embedded_bitmap, data, width, height, allowance);
}

}  // namespace quarnel::jbig2
