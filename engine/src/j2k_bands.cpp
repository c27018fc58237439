// Band decoding of the JPEG 2000 decoder: the packet headers (which only give each
// band's zero bit-planes), the code-blocks in decoding order (j2k_codeblock.cpp),
// dequantisation, and the hand-over to the inverse wavelet.
//
// This is the engine's own reduced scheme: detail bands have the full size of their
// resolution, every code-block's data is found at one running position that starts at
// the first byte of the tile data, and only the first code-block of a band sets the
// band's bit-plane count.
#include "j2k.h"
#include "numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace quarnel {

// The constructor gives each component a zeroed plane of w × h samples. decode_planes takes its
// component count from planes.size() and later replaces each plane with the decoded one.
J2kDecoder::J2kDecoder(ByteView tile, const J2kCoding& cod, const J2kQuant& qcd,
                       const J2kSize& siz, std::uint32_t w, std::uint32_t h)
    : planes(siz.components, std::vector<float>(std::size_t{w} * h, 0.0f)),
      tile_data(tile),
      coding(cod),
      quant(qcd),
      size(siz),
      width(w),
      height(h)
{
}

namespace j2k {

// ---- Packet headers ----

int HeaderBitReader::read_bit()
{
    if (pending_ == 0) {
        // Past the end of the data the reader supplies zero bytes, so a read never fails. Loops
        // that wait for a 1 bit therefore need their own limit, as read_zero_planes has.
        if (next_ >= data_.size()) {
            bits_ = 0;
            pending_ = 8;
        } else if (data_[next_] == 0xFF && next_ + 1 < data_.size() && data_[next_ + 1] == 0x7F) {
            // The byte pair FF 7F counts as seven 1 bits and uses up both bytes. An FF followed by
            // anything else, or standing last, is an ordinary byte of eight bits.
            bits_ = 0x7F;
            pending_ = 7;
            next_ += 2;
        } else {
            bits_ = data_[next_];
            pending_ = 8;
            ++next_;
        }
    }
    // Counting down first makes the order most significant bit first: with a fresh byte pending_
    // goes from 8 to 7 and bit 7 is returned.
    --pending_;
    return static_cast<int>((bits_ >> pending_) & 1);
}

// The first bit read ends up highest, so the bits 1, 0, 1 give 5. A count of 0 reads nothing and
// returns 0.
std::uint32_t HeaderBitReader::read_bits(int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 1) | static_cast<std::uint32_t>(read_bit());
    return value;
}

// Markers are looked for at base_, not at the current reading position next_. Several marker
// segments in a row are skipped in one call.
void HeaderBitReader::skip_sop()
{
    bool moved = false;
    while (base_ + 1 < data_.size() && data_[base_] == 0xFF && data_[base_ + 1] == 0x91) {
        // A segment takes six bytes. If fewer are left, base_ goes to the end of the data, so it
        // can't pass data_.size() and the subtraction can't wrap.
        base_ = data_.size() - base_ < 6 ? data_.size() : base_ + 6;
        moved = true;
    }
    // Only a skipped marker moves the bit position, and the rest of a partly read byte is then
    // dropped. Without a marker the next band's header goes on at the very next bit.
    if (moved) {
        next_ = base_;
        pending_ = 0;
    }
}

// The 1 that ends the run is consumed too: the bits 0, 0, 1 return 2.
std::uint32_t read_zero_planes(HeaderBitReader& reader)
{
    // 65 zeros in a row are more than any bit depth needs: the count is given up.
    std::uint32_t zeros = 0;
    while (reader.read_bit() == 0) {
        // This limit also ends the loop once the data has run out and read_bit gives nothing but
        // zeros. A run of 64 zeros followed by a 1 still returns 64.
        if (++zeros == 65)
            return 0;
    }
    return zeros;
}

// The prefix code is 1 for one pass, 01 for two, 00 tt 0 for 3 to 6, and 00 tt 1 plus five bits
// for 7 and up.
std::uint32_t read_pass_count(HeaderBitReader& reader)
{
    if (reader.read_bit() == 1)
        return 1;
    if (reader.read_bit() == 1)
        return 2;
    const std::uint32_t t = reader.read_bits(2);
    if (reader.read_bit() == 0)
        return 3 + t;
    // The largest value is 7 + 32 · 3 + 31 = 134. The groups for successive t join without gaps,
    // since five bits cover 32 values.
    return 7 + 32 * t + reader.read_bits(5);
}

// The width is 3 plus the rounded-down base-2 logarithm of the pass count: 5 passes give 3 + 2 = 5
// bits. Zero is handled apart because bit_width(0) - 1 would be -1.
int length_bits(std::uint32_t passes)
{
    return 3 + (passes == 0 ? 0 : static_cast<int>(std::bit_width(passes)) - 1);
}

// ---- Per-band rules ----

BlockWindow block_window(std::uint64_t position, std::uint64_t samples, std::uint64_t data_size)
{
    BlockWindow w;
    // Clamping the start first keeps data_size - w.start from wrapping; a position at or past the
    // end gives an empty window.
    w.start = std::min(position, data_size);
    w.length = std::min(numeric::saturating_mul(samples, 4), data_size - w.start);
    // The running position moves on by an eighth of the window, so successive windows overlap. A
    // 64 × 64 block with enough data sees 4 · 4096 = 16384 bytes and advances by 2048.
    w.next = std::min(w.start + w.length / 8, data_size);
    return w;
}

std::uint32_t bitplane_count(const J2kSize& size, std::uint32_t component,
                             std::uint32_t zero_planes)
{
    // The difference is taken in signed 64 bits, so more zero planes than depth gives a negative
    // number that clamps to 0. A depth of 8 with 3 zero planes leaves 5; a component without a
    // listed depth counts as 8 bits deep.
    const std::int64_t depth = component < size.depths.size() ? size.depths[component] : 8;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(depth - zero_planes, 0, 16));
}

// The step is the factor decode_band multiplies each decoded value by. Styles other than 1 and 2
// leave the values unscaled.
float quant_step(const J2kQuant& quant, std::uint32_t resolution, std::uint32_t band)
{
    if (quant.style != 1 && quant.style != 2)
        return 1.0f;
    // Style 1 uses the first entry for every band. Style 2 has one entry per band in layout order:
    // LL is 0, HL of resolution 1 is 0 + 3 - 2 = 1, and HH of resolution 2 is 2 + 6 - 2 = 6.
    const std::uint64_t i =
        resolution == 0 || quant.style == 1 ? 0 : band + 3 * std::uint64_t{resolution} - 2;
    const std::uint32_t v = i < quant.steps.size() ? quant.steps[i] : 0;
    const int exponent = static_cast<int>(v >> 11);
    // The low 11 bits are the fraction and the bits above them the exponent. For v = 0x4400 the
    // exponent is 8 and the fraction 1024, so the step is 1 · 1.5 = 1.5; a missing entry counts as
    // 0 and gives 256.
    return std::ldexp(1.0f, 8 - exponent) * (1.0f + static_cast<float>(v & 0x7FF) / 2048.0f);
}

namespace {

// A band's place in the layout and its code-blocks' header states (index bx·rows + by).
struct BandLayout
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t resolution = 0;
    std::uint32_t index = 0;  // 0 for LL; 0, 1, 2 for HL, LH, HH
    std::uint64_t blocks_x = 0;
    std::uint64_t blocks_y = 0;
    std::vector<CodeBlockState> blocks;
};

// Adding the remainder test instead of b - 1 avoids overflow. A size of 0 gives 0 blocks, and 65
// over 64 gives 2.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// The order is LL first, then HL, LH and HH for each higher resolution. read_packet_headers and
// place_bands find bands by position in this list, so a change of order must be made in all three.
std::vector<BandLayout> lay_out_bands(const J2kDecoder& d)
{
    const std::uint32_t levels = d.coding.levels;
    // The masked exponent is offset by 2: a stored 4 means 64 samples. decode_band repeats this
    // formula and must agree with it, or its blocks no longer match blocks_x and blocks_y.
    const std::uint64_t cbw = std::uint64_t{1} << ((d.coding.block_width_exp & 0xF) + 2);
    const std::uint64_t cbh = std::uint64_t{1} << ((d.coding.block_height_exp & 0xF) + 2);
    std::vector<BandLayout> bands;
    bands.reserve(1 + 3 * std::size_t{levels});
    for (std::uint32_t r = 0; r <= levels; ++r) {
        const auto [w, h] = band_size(d.width, d.height, levels, r);
        for (std::uint32_t b = 0; b < (r == 0 ? 1u : 3u); ++b) {
            BandLayout band;
            band.width = w;
            band.height = h;
            band.resolution = r;
            band.index = b;
            band.blocks_x = ceil_div(w, cbw);
            band.blocks_y = ceil_div(h, cbh);
            band.blocks.resize(band.blocks_x * band.blocks_y);
            bands.push_back(std::move(band));
        }
    }
    return bands;
}

// One bit stream runs through all headers by resolution, then component, then band, so this loop
// order decides which bits belong to which block.
void read_packet_headers(ByteView tile, std::vector<std::vector<BandLayout>>& components,
                         std::uint32_t levels)
{
    HeaderBitReader reader(tile);
    for (std::uint32_t r = 0; r <= levels; ++r) {
        // Resolution 2, for example, starts at 1 + 3 · 1 = 4 and covers bands 4, 5 and 6.
        const std::size_t first = r == 0 ? 0 : 1 + 3 * std::size_t{r - 1};
        const std::size_t count = r == 0 ? 1 : 3;
        for (auto& bands : components) {
            for (std::size_t i = first; i < first + count; ++i) {
                BandLayout& band = bands[i];
                reader.skip_sop();
                // A 0 bit marks the whole band as absent, and its blocks keep their initial state.
                if (reader.read_bit() == 0)
                    continue;
                for (CodeBlockState& block : band.blocks) {
                    if (reader.read_bit() == 0)
                        continue;
                    block.zero_planes = read_zero_planes(reader);
                    const std::uint32_t passes = read_pass_count(reader);
                    // The length is read only to move past its bits. The value isn't needed,
                    // because block_window decides where a block's data lies.
                    reader.read_bits(length_bits(passes));
                    block.passes += passes;
                }
            }
        }
    }
}

// Both the cost estimate in decode_planes and decode_band take the plane count from here, so the
// work charged matches the work done.
std::uint32_t band_planes(const J2kDecoder& d, std::uint32_t component, const BandLayout& band)
{
    return bitplane_count(d.size, component, band.blocks.empty() ? 0 : band.blocks[0].zero_planes);
}

// Decodes one band's code-blocks into its coefficients, moving the running position on.
void decode_band(const J2kDecoder& d, std::uint32_t component, const BandLayout& layout,
                 J2kBand& band, std::uint64_t& position)
{
    const std::uint32_t planes = band_planes(d, component, layout);
    const float step = quant_step(d.quant, layout.resolution, layout.index);
    const std::uint64_t cbw = std::uint64_t{1} << ((d.coding.block_width_exp & 0xF) + 2);
    const std::uint64_t cbh = std::uint64_t{1} << ((d.coding.block_height_exp & 0xF) + 2);
    // Blocks go column by column, matching the index bx·rows + by. Each block's window depends on
    // those before it, so swapping the loops would hand blocks different data.
    for (std::uint64_t bx = 0; bx < layout.blocks_x; ++bx) {
        for (std::uint64_t by = 0; by < layout.blocks_y; ++by) {
            const std::uint64_t x0 = bx * cbw, y0 = by * cbh;
            // Blocks at the right and bottom edges are cut: a band 100 wide with 64-wide blocks
            // has a second block of 36. Since blocks_x is rounded up from the width, x0 stays
            // below it and the subtraction can't wrap.
            const auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(cbw, layout.width - x0));
            const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(cbh, layout.height - y0));
            const BlockWindow window =
                block_window(position, std::uint64_t{w} * h, d.tile_data.size());
            // With no planes the coefficients stay at the zeros set by decode_planes, but the
            // position below still advances.
            if (planes > 0) {
                const std::vector<std::int64_t> values =
                    decode_code_block(d.tile_data.subspan(window.start, window.length), w, h, planes);
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const float scaled = static_cast<float>(values[std::size_t{y} * w + x]) * step;
                        band.coefficients[(y0 + y) * layout.width + x0 + x] =
                            numeric::saturating_cast<std::int32_t>(std::round(static_cast<double>(scaled)));
                    }
            }
            position = window.next;
        }
    }
}

}  // namespace

// On false nothing has been decoded or charged, and d.planes is unchanged. A null allowance means
// a fresh one for this call alone.
bool decode_planes(J2kDecoder& d, DecodeAllowance* given)
{
    DecodeAllowance fresh;
    DecodeAllowance& allowance = given ? *given : fresh;
    const std::uint32_t levels = d.coding.levels;
    const std::size_t component_count = d.planes.size();
    std::vector<std::vector<BandLayout>> components;
    components.reserve(component_count);
    for (std::size_t c = 0; c < component_count; ++c)
        components.push_back(lay_out_bands(d));
    if (d.coding.layers != 0)
        read_packet_headers(d.tile_data, components, levels);

    // A short stream that declares a large image would otherwise run billions of MQ
    // decisions on fed bytes.
    std::uint64_t work = 0;
    // Work is samples times bit-planes: a 100 × 50 band with 6 planes adds 30000. Saturating
    // arithmetic keeps a huge total huge instead of letting it wrap to a small one that would pass
    // the limit.
    for (std::size_t c = 0; c < component_count; ++c)
        for (const BandLayout& band : components[c])
            work = numeric::saturating_add(
                work, numeric::saturating_mul(std::uint64_t{band.width} * band.height,
                                              band_planes(d, static_cast<std::uint32_t>(c), band)));
    const std::uint64_t own = numeric::saturating_mul(
        numeric::saturating_mul(d.tile_data.size(), kSamplePlanesPerByte), kDecisionsPerSamplePlane);
    const std::uint64_t cost = numeric::saturating_mul(work, kDecisionsPerSamplePlane);
    // The check comes before the coefficient buffers are allocated and before any block is
    // decoded.
    if (cost > allowance.limit(own))
        return false;
    allowance.charge(cost, own);

    // The position runs on across all bands and components; it isn't reset per component.
    std::uint64_t position = 0;
    for (std::size_t c = 0; c < component_count; ++c) {
        std::vector<J2kBand> bands;
        bands.reserve(components[c].size());
        for (const BandLayout& layout : components[c]) {
            J2kBand band;
            band.width = layout.width;
            band.height = layout.height;
            band.coefficients.assign(std::size_t{layout.width} * layout.height, 0);
            decode_band(d, static_cast<std::uint32_t>(c), layout, band, position);
            bands.push_back(std::move(band));
        }
        std::vector<float> plane = place_bands(bands, d.width, d.height, levels);
        // The integer coefficients are no longer needed once placed, so their memory is given up
        // before the wavelet runs.
        bands.clear();
        bands.shrink_to_fit();
        inverse_dwt_2d(plane, d.width, d.height, levels, d.coding.transform == 1);
        d.planes[c] = std::move(plane);
    }
    return true;
}

}  // namespace j2k
}  // namespace quarnel
