/*
 * Turns 8-bit sample planes into a raw codestream on the reversible path. encode_codestream drives
 * the work: samples are centred on zero, three components are mixed, forward_dwt_53_2d transforms
 * each plane in place, cut_bands copies the result into bands, and encode_tile cuts those into
 * code-blocks and lays their coded bytes out. BlockEncoder codes one block at a time, and its
 * three passes share the significance, sign and magnitude arrays, so the order of passes and of
 * positions within a pass determines the bytes. A block too large for its slot makes encode_tile,
 * and with it encode_codestream, return nothing. forward_97 stands apart from this path.
 */
#include "J2kTestEncoder.h"

#include "MqEncoder.h"

#include <algorithm>
#include <cstdlib>

namespace quarnel::codec_test {

namespace {

// Divides by 2^s rounding up, in 64 bits so that adding 2^s - 1 cannot wrap for a large v. For v =
// 5, s = 1 this is (5 + 1) >> 1 = 3, the size of the low half when five samples are split.
std::uint32_t ceil_shift(std::uint32_t v, std::uint32_t s)
{
    return static_cast<std::uint32_t>((std::uint64_t{v} + (std::uint64_t{1} << s) - 1) >> s);
}

// C++ division truncates toward zero, while the reversible filters need rounding toward minus
// infinity for negative sums too. For -3 / 2 the quotient is -1 with remainder -1; the signs
// differ, so the result drops to -2. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

// Lifts in two steps, then gathers even positions in front of odd ones. {1, 2, 3, 4} gives the odd
// values 2 - 2 = 0 and 4 - 3 = 1, then the even values 1 + floor(2 / 4) = 1 and 3 + floor(3 / 4) =
// 3, so x becomes {1, 3, 0, 1}. Empty and single-sample signals stay as they are.
void forward_53(std::vector<std::int32_t>& x)
{
    const std::size_t n = x.size();
    if (n <= 1)
        return;
    // Whole-sample symmetric extension: x[-i] = x[i], x[n-1+i] = x[n-1-i].
    auto ext = [n](std::int64_t i) {
        // Reflects once at each end, which is enough because the filter asks for indices -1 to n
        // only and n is at least 2 here. With n = 4, index -1 becomes 1 and index 4 becomes 6 - 4
        // = 2.
        if (i < 0)
            i = -i;
        if (i >= static_cast<std::int64_t>(n))
            i = 2 * (static_cast<std::int64_t>(n) - 1) - i;
        return static_cast<std::size_t>(i);
    };
    std::vector<std::int64_t> y(x.begin(), x.end());
    for (std::size_t i = 1; i < n; i += 2)
        y[i] = x[i] - floor_div(std::int64_t{x[ext(i - 1)]} + x[ext(i + 1)], 2);
    // The update reads the odd entries of y, so the loop above must have finished. x still holds
    // the untouched input, which is why the results are built in y.
    for (std::size_t i = 0; i < n; i += 2)
        y[i] = x[i] + floor_div(y[ext(static_cast<std::int64_t>(i) - 1)] + y[ext(i + 1)] + 2, 4);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; i += 2)
        x[k++] = static_cast<std::int32_t>(y[i]);
    for (std::size_t i = 1; i < n; i += 2)
        x[k++] = static_cast<std::int32_t>(y[i]);
}

// Splits the signal into separate low and high arrays first, so the four lifting steps run on
// half-length indices and the result only needs writing back one half after the other.
void forward_97(std::vector<float>& x)
{
    const std::size_t n = x.size();
    if (n <= 1)
        return;
    constexpr float kK = 1.2301741f, kDelta = 0.4435069f, kGamma = 0.8829111f,
                    kBeta = -0.0529801f, kAlpha = -1.5861343f;
    // The low half gets the extra sample when n is odd: n = 5 gives nl = 3 and nh = 2. Since n is
    // at least 2, both halves are non-empty and the edge lambdas always have a sample to fall back
    // on.
    const std::size_t nl = (n + 1) / 2, nh = n / 2;
    std::vector<float> l(nl), h(nh);
    for (std::size_t k = 0; k < nl; ++k)
        l[k] = x[2 * k];
    for (std::size_t k = 0; k < nh; ++k)
        h[k] = x[2 * k + 1];
    // These lambdas express the mirror extension in half-length indices. Before the first low
    // sample the high neighbour is h[0]. With n = 5 the last low sample has no high sample to its
    // right, so hcur(2) returns h[1]; with n = 4 the last high sample takes l[1] on both sides.
    auto hprev = [&](std::size_t k) { return k == 0 ? h[0] : h[k - 1]; };
    auto hcur = [&](std::size_t k) { return k < nh ? h[k] : h[nh - 1]; };
    auto lnext = [&](std::size_t k) { return k + 1 < nl ? l[k + 1] : l[nl - 1]; };
    // Each step reads what the previous one wrote to the other half, so the four loops cannot be
    // merged or reordered. Within one loop only one half changes, so the direction of travel does
    // not matter.
    for (std::size_t k = 0; k < nh; ++k)
        h[k] += kAlpha * (l[k] + lnext(k));
    for (std::size_t k = 0; k < nl; ++k)
        l[k] += kBeta * (hprev(k) + hcur(k));
    for (std::size_t k = 0; k < nh; ++k)
        h[k] += kGamma * (l[k] + lnext(k));
    for (std::size_t k = 0; k < nl; ++k)
        l[k] += kDelta * (hprev(k) + hcur(k));
    // The two halves are scaled by reciprocal factors; an inverse has to undo this before it
    // reverses the lifting steps.
    for (std::size_t k = 0; k < nl; ++k)
        x[k] = l[k] / kK;
    for (std::size_t k = 0; k < nh; ++k)
        x[nl + k] = h[k] * kK;
}

void forward_dwt_53_2d(std::vector<std::int32_t>& plane, std::uint32_t width,
                       std::uint32_t height, std::uint32_t levels)
{
    std::vector<std::int32_t> line;
    // Each level works only on the top-left corner that holds the previous level's low-pass part,
    // while the row stride stays at the full width. Halving with rounding up n - 1 times equals
    // one ceil_shift by n - 1: 5 goes to 3, then 2, and ceil(5 / 4) is 2.
    for (std::uint32_t n = 1; n <= levels; ++n) {
        const std::uint32_t cols = ceil_shift(width, n - 1), rows = ceil_shift(height, n - 1);
        for (std::uint32_t x = 0; x < cols; ++x) {
            line.resize(rows);
            for (std::uint32_t y = 0; y < rows; ++y)
                line[y] = plane[std::size_t{y} * width + x];
            forward_53(line);
            for (std::uint32_t y = 0; y < rows; ++y)
                plane[std::size_t{y} * width + x] = line[y];
        }
        // Rows follow columns because the lifting rounds, so swapping the two directions can
        // change the integers. An exact inverse undoes rows first, then columns.
        for (std::uint32_t y = 0; y < rows; ++y) {
            line.assign(plane.begin() + std::size_t{y} * width,
                        plane.begin() + std::size_t{y} * width + cols);
            forward_53(line);
            std::copy(line.begin(), line.end(), plane.begin() + std::size_t{y} * width);
        }
    }
}

std::vector<J2kBand> cut_bands(const std::vector<std::int32_t>& plane, std::uint32_t width,
                               std::uint32_t height, std::uint32_t levels)
{
    std::vector<J2kBand> bands;
    // Copies a real_w by real_h rectangle starting at (ox, oy) of the plane into the top-left of a
    // zero-filled bw by bh band. The band's own width is the stride of the copy, not the plane's.
    auto add = [&](std::uint32_t bw, std::uint32_t bh, std::uint32_t ox, std::uint32_t oy,
                   std::uint32_t real_w, std::uint32_t real_h) {
        J2kBand band;
        band.width = bw;
        band.height = bh;
        band.coefficients.assign(std::size_t{bw} * bh, 0);
        for (std::uint32_t y = 0; y < real_h; ++y)
            for (std::uint32_t x = 0; x < real_w; ++x)
                band.coefficients[std::size_t{y} * bw + x] = plane[std::size_t{oy + y} * width + ox + x];
        bands.push_back(std::move(band));
    };
    const std::uint32_t w0 = ceil_shift(width, levels), h0 = ceil_shift(height, levels);
    add(w0, h0, 0, 0, w0, h0);
    for (std::uint32_t r = 1; r <= levels; ++r) {
        // A detail band is allocated at the size of its whole resolution, (wr, hr), though its
        // content fills only part of it. For a 5 x 5 plane with one level, ox = oy = 3: HL, LH and
        // HH are each 5 x 5 and carry 2 x 3, 3 x 2 and 2 x 2 real values (width x height).
        const std::uint32_t wr = ceil_shift(width, levels - r), hr = ceil_shift(height, levels - r);
        const std::uint32_t ox = ceil_shift(width, levels + 1 - r);
        const std::uint32_t oy = ceil_shift(height, levels + 1 - r);
        add(wr, hr, ox, 0, wr - ox, oy);
        add(wr, hr, 0, oy, ox, hr - oy);
        add(wr, hr, ox, oy, wr - ox, hr - oy);
    }
    return bands;
}

namespace {

// Mirrors the decoder's passes: the same decisions in the same contexts.
class BlockEncoder
{
public:
    // Keeps a reference to values, which must outlive the encoder. The state arrays and the coder
    // are not reset between uses, so one object codes one block.
    BlockEncoder(const std::vector<std::int32_t>& values, std::uint32_t w, std::uint32_t h)
        : values_(values), w_(w), h_(h), sig_(values.size(), 0), signs_(values.size(), 1),
          mags_(values.size(), 0)
    {
    }

    // Goes from the highest plane down to plane 0 and visits only the low `planes` bits of each
    // magnitude. On the first plane nothing is significant yet, so the first two passes emit
    // nothing and the cleanup pass finds the first coefficients.
    Bytes encode(std::uint32_t planes)
    {
        for (std::uint32_t p = planes; p-- > 0;) {
            significance_pass(p);
            refinement_pass(p);
            cleanup_pass(p);
        }
        return mq_.finish();
    }

private:
    std::size_t at(std::uint32_t x, std::uint32_t y) const { return std::size_t{y} * w_ + x; }
    int bit_of(std::size_t i, std::uint32_t p) const
    {
        return static_cast<int>((static_cast<std::uint32_t>(std::abs(values_[i])) >> p) & 1);
    }
    // Positions outside the block count as insignificant, so blocks are coded independently of
    // their neighbours. The signed 64-bit arguments let callers pass x - 1 at column 0.
    int sig(std::int64_t x, std::int64_t y) const
    {
        if (x < 0 || y < 0 || x >= w_ || y >= h_)
            return 0;
        return sig_[at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))];
    }
    void counts(std::uint32_t x, std::uint32_t y, int& h, int& v, int& d) const
    {
        const std::int64_t sx = x, sy = y;
        h = sig(sx - 1, sy) + sig(sx + 1, sy);
        v = sig(sx, sy - 1) + sig(sx, sy + 1);
        d = sig(sx - 1, sy - 1) + sig(sx + 1, sy - 1) + sig(sx - 1, sy + 1) + sig(sx + 1, sy + 1);
    }
    // Maps the neighbour counts to contexts 0 to 8, horizontal neighbours weighing most. For h =
    // 1, v = 0, d = 2 the result is 6. The same table serves every band, as the band's orientation
    // is not passed to the encoder.
    static int context(int h, int v, int d)
    {
        if (h == 2)
            return 8;
        if (h == 1)
            return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
        if (v == 2)
            return 4;
        if (v == 1)
            return d >= 1 ? 3 : 2;
        return d >= 1 ? 1 : 0;
    }
    void put(int bit, int cx) { mq_.encode(bit, contexts_[cx]); }
    // Marks a coefficient significant and codes its sign right after the bit that revealed it.
    // Callers come here only with a set bit, so the value is non-zero and "not positive" means
    // negative. signs_ is updated after the sign is coded, so neighbour_context still sees the
    // initial 1 at this position.
    void significant(std::uint32_t x, std::uint32_t y, std::uint32_t p)
    {
        const std::size_t i = at(x, y);
        sig_[i] = 1;
        const auto [value, flip] = j2k::neighbour_context(sig_, signs_, x, y, w_);
        const bool positive = values_[i] > 0;
        put(positive ? flip : 1 - flip, 9 + std::min(value, 15));
        signs_[i] = positive ? 1 : -1;
        mags_[i] = std::uint32_t{1} << p;
    }
    // Scans row by row over the whole block, not in stripes. A coefficient that becomes
    // significant here counts at once as a neighbour for those visited later in the same pass.
    void significance_pass(std::uint32_t p)
    {
        for (std::uint32_t y = 0; y < h_; ++y)
            for (std::uint32_t x = 0; x < w_; ++x) {
                if (sig_[at(x, y)])
                    continue;
                int h, v, d;
                counts(x, y, h, v, d);
                if (h + v + d == 0)
                    continue;
                const int b = bit_of(at(x, y), p);
                put(b, context(h, v, d));
                if (b)
                    significant(x, y, p);
            }
    }
    void refinement_pass(std::uint32_t p)
    {
        const std::uint32_t one = std::uint32_t{1} << p;
        for (std::size_t i = 0; i < sig_.size(); ++i) {
            if (!sig_[i])
                continue;
            // Equality holds only for coefficients that the significance pass found in this same
            // plane; older ones already carry a higher bit. With p = 2, a new one has magnitude 4,
            // while one found at plane 3 has at least 8.
            if (mags_[i] == one) {
                put(1, 16);  // the decoder ORs it into a bit already set
                continue;
            }
            const int b = bit_of(i, p);
            put(b, 15);
            if (b)
                mags_[i] |= one;
        }
    }
    // Tells whether four rows of a column are all insignificant with no significant neighbour. It
    // reads rows top to top + 3 without a bound check, so the caller must first make sure that the
    // stripe is full.
    bool quiet(std::uint32_t x, std::uint32_t top) const
    {
        for (std::uint32_t y = top; y < top + 4; ++y) {
            int h, v, d;
            counts(x, y, h, v, d);
            if (sig_[at(x, y)] || h + v + d != 0)
                return false;
        }
        return true;
    }
    // Works in stripes of four rows, column by column. It skips only coefficients that are already
    // significant, so one coded as zero in the significance pass of this plane is coded once more
    // here.
    void cleanup_pass(std::uint32_t p)
    {
        for (std::uint32_t top = 0; top < h_; top += 4) {
            const std::uint32_t rows = std::min<std::uint32_t>(4, h_ - top);
            for (std::uint32_t x = 0; x < w_; ++x) {
                std::uint32_t first = top;
                if (rows == 4 && quiet(x, top)) {
                    std::uint32_t q = 4;
                    for (std::uint32_t r = 0; r < 4 && q == 4; ++r)
                        if (bit_of(at(x, top + r), p))
                            q = r;
                    // A quiet column costs one symbol if all four bits are zero. Otherwise the row
                    // of the first set bit follows in two bits, high bit first. Bits 0, 0, 1, 0
                    // give q = 2: the symbols 1, 1, 0 are coded, then the sign, and normal coding
                    // resumes at row top + 3.
                    put(q != 4, 17);
                    if (q == 4)
                        continue;
                    put(static_cast<int>(q >> 1), 17);
                    put(static_cast<int>(q & 1), 17);
                    significant(x, top + q, p);
                    first = top + q + 1;
                }
                for (std::uint32_t y = first; y < top + rows; ++y) {
                    if (sig_[at(x, y)])
                        continue;
                    int h, v, d;
                    counts(x, y, h, v, d);
                    const int b = bit_of(at(x, y), p);
                    put(b, context(h, v, d));
                    if (b)
                        significant(x, y, p);
                }
            }
        }
    }

    const std::vector<std::int32_t>& values_;
    std::uint32_t w_, h_;
    std::vector<std::uint8_t> sig_;
    std::vector<std::int32_t> signs_;
    std::vector<std::uint32_t> mags_;
    // The highest index used is 9 + 15 = 24, from the capped sign context. The contexts adapt
    // across all passes and planes of the block.
    MqContext contexts_[25];
    MqEncoder mq_;
};

}  // namespace

Bytes encode_block(const std::vector<std::int32_t>& values, std::uint32_t width,
                   std::uint32_t height, std::uint32_t planes)
{
    // With no planes the result is truly empty; the coder is not even started, so no terminating
    // bytes appear.
    if (planes == 0)
        return {};
    return BlockEncoder(values, width, height).encode(planes);
}

// Works in two rounds: code every block and note its position, then check the fit and copy. planes
// needs an entry for each component that has a non-empty band.
std::optional<Bytes> encode_tile(const std::vector<std::vector<J2kBand>>& components,
                                 const std::vector<std::uint32_t>& planes,
                                 std::uint8_t block_width_exp, std::uint8_t block_height_exp)
{
    // The exponents are stored less 2, as in the COD marker: 4 means a side of 1 << 6 = 64.
    const std::uint32_t cbw = 1u << (block_width_exp + 2), cbh = 1u << (block_height_exp + 2);
    struct Placed
    {
        std::uint64_t position;
        std::uint64_t samples;
        Bytes data;
    };
    std::vector<Placed> blocks;
    std::uint64_t position = 0;
    // Blocks run down each column of a band before moving right, since y0 is the inner loop. This
    // order fixes the running positions, so changing it moves every later block.
    for (std::size_t c = 0; c < components.size(); ++c)
        for (const J2kBand& band : components[c])
            for (std::uint32_t x0 = 0; x0 < band.width; x0 += cbw)
                for (std::uint32_t y0 = 0; y0 < band.height; y0 += cbh) {
                    const std::uint32_t w = std::min(cbw, band.width - x0);
                    const std::uint32_t h = std::min(cbh, band.height - y0);
                    std::vector<std::int32_t> values(std::size_t{w} * h);
                    for (std::uint32_t y = 0; y < h; ++y)
                        for (std::uint32_t x = 0; x < w; ++x)
                            values[std::size_t{y} * w + x] =
                                band.coefficients[std::size_t{y0 + y} * band.width + x0 + x];
                    Placed p{position, std::uint64_t{w} * h, encode_block(values, w, h, planes[c])};
                    // Every window is full-sized (the padding below sees to it), so the
                    // position advances by 4n / 8 bytes.
                    position += p.samples * 4 / 8;
                    blocks.push_back(std::move(p));
                }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Placed& b = blocks[i];
        const bool last = i + 1 == blocks.size();
        // The slot of a 64 x 64 block is 4096 * 4 / 8 = 2048 bytes, so its data may take at most
        // 2046, leaving at least two 0xFF bytes before the next block. The last block has no
        // successor and is exempt.
        if (!last && b.data.size() + 2 > b.samples * 4 / 8)
            return std::nullopt;
        // Each block needs 4 bytes per sample from its position, eight times the advance, so
        // windows overlap and the final ones reach well past the last data. A 64 x 64 block
        // extends the tile to at least its position plus 16384.
        total = std::max({total, b.position + b.samples * 4, b.position + b.data.size()});
    }
    Bytes tile(total, 0xFF);
    for (const Placed& b : blocks)
        std::copy(b.data.begin(), b.data.end(), tile.begin() + static_cast<std::ptrdiff_t>(b.position));
    return tile;
}

}  // namespace quarnel::codec_test

namespace quarnel::codec_test {

namespace {

// Big-endian, as codestream markers require; bits above the low 16 are dropped.
void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

}  // namespace

std::optional<Bytes> encode_codestream(const std::vector<std::vector<std::uint8_t>>& components,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint8_t levels, std::uint8_t block_exp)
{
    // Every component must hold at least width * height samples, because the loop below indexes
    // without checking.
    const std::size_t n = std::size_t{width} * height;
    std::vector<std::vector<std::int32_t>> planes;
    for (const auto& samples : components) {
        std::vector<std::int32_t> plane(n);
        for (std::size_t i = 0; i < n; ++i)
            plane[i] = std::int32_t{samples[i]} - 128;
        planes.push_back(std::move(plane));
    }
    const bool transform = planes.size() == 3;
    if (transform) {
        for (std::size_t i = 0; i < n; ++i) {
            // All three samples are read before any plane is overwritten. The floor matters for
            // negative sums: r = -1, g = b = 0 gives -1 rather than 0, which lets an inverse
            // recover g exactly as Y - floor((Cb + Cr) / 4).
            const std::int32_t r = planes[0][i], g = planes[1][i], b = planes[2][i];
            planes[0][i] = static_cast<std::int32_t>(floor_div(std::int64_t{r} + 2 * g + b, 4));
            planes[1][i] = b - g;
            planes[2][i] = r - g;
        }
    }
    std::vector<std::vector<J2kBand>> bands;
    for (auto& plane : planes) {
        forward_dwt_53_2d(plane, width, height, levels);
        bands.push_back(cut_bands(plane, width, height, levels));
    }
    const std::optional<Bytes> tile =
        encode_tile(bands, std::vector<std::uint32_t>(planes.size(), 8), block_exp, block_exp);
    if (!tile)
        return std::nullopt;

    Bytes out = {0xFF, 0x4F, 0xFF, 0x51};
    // The SIZ length counts itself but not the marker: 41 for one component, 47 for three.
    put16(out, static_cast<std::uint32_t>(38 + 3 * planes.size()));
    put16(out, 0);  // Rsiz
    // Image size, image offset, tile size and tile offset. The tile equals the image with zero
    // offsets, so there is exactly one tile.
    for (std::uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u})
        put32(out, v);
    put16(out, static_cast<std::uint32_t>(planes.size()));
    for (std::size_t c = 0; c < planes.size(); ++c)
        out.insert(out.end(), {7, 1, 1});  // 8-bit unsigned, not sub-sampled
    out.insert(out.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00});  // COD, Scod 0, LRCP
    put16(out, 0);                                                // no layers: no headers
    // Component transform flag, decomposition levels, both block exponents, block style 0 and
    // wavelet 1, the reversible 5/3 filter. The flag must match the mixing done above, or the
    // components would be decoded in the wrong space.
    out.insert(out.end(), {static_cast<std::uint8_t>(transform), levels, block_exp, block_exp, 0, 1});
    out.insert(out.end(), {0xFF, 0x5C, 0x00, 0x03, 0x00});        // QCD: no quantisation
    out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00});  // SOT, tile 0
    // A tile-part length of 0 means that the data runs up to the EOC marker, so the tile size need
    // not be written here.
    put32(out, 0);
    out.insert(out.end(), {0x00, 0x01, 0xFF, 0x93});
    out.insert(out.end(), tile->begin(), tile->end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace quarnel::codec_test
