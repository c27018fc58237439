// The code-block decoder of the JPEG 2000 decoder: every bit-plane in three passes
// (significance propagation, magnitude refinement, cleanup) through the MQ decoder, with
// this engine's context model: one significance table for all bands, sign contexts from
// the horizontal and vertical neighbours, contexts 15 and 16 for refinement and 17 for
// the run mode.
#include "j2k.h"
#include "mq_decoder.h"

#include <algorithm>
#include <cstddef>

namespace quarnel::j2k {

// Returns the sign context and the flip value that become_significant compares the decoded bit
// with. Only the four direct neighbours count, each as +1, -1 or 0.
std::pair<int, int> neighbour_context(const std::vector<std::uint8_t>& significant,
                                      const std::vector<std::int32_t>& signs, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t block_width)
{
    // A zero width would divide by zero below, so it gets the neutral table entry at once.
    if (block_width == 0)
        return {8, 0};
    const std::uint32_t block_height =
        static_cast<std::uint32_t>(significant.size() / block_width);
    auto sign_at = [&](std::int64_t nx, std::int64_t ny) -> int {
        // Neighbours outside the block count as 0, so blocks decode independently of each other.
        if (nx < 0 || ny < 0 || nx >= block_width || ny >= block_height)
            return 0;
        const std::size_t i = static_cast<std::size_t>(ny) * block_width + static_cast<std::size_t>(nx);
        // The significance test matters because signs start at +1: without it, undecoded
        // neighbours would count as positive.
        if (i >= signs.size() || !significant[i])
            return 0;
        return signs[i] < 0 ? -1 : 1;
    };
    auto sign_of = [](int sum) { return (sum > 0) - (sum < 0); };
    // Two neighbours with the same sign count once, and opposite signs cancel: +1 and +1 give 1,
    // while +1 and -1 give 0.
    const int h = sign_of(sign_at(std::int64_t{x} - 1, y) + sign_at(std::int64_t{x} + 1, y));
    const int v = sign_of(sign_at(x, std::int64_t{y} - 1) + sign_at(x, std::int64_t{y} + 1));
    // Rows H = +1, 0, -1; columns V = +1, 0, -1.
    static constexpr std::pair<int, int> kTable[3][3] = {
        {{12, 0}, {11, 0}, {10, 0}},
        {{9, 0}, {8, 0}, {7, 1}},
        {{6, 1}, {5, 1}, {4, 1}},
    };
    // H = +1 and V = -1 picks row 0, column 2, which is {10, 0}; H = -1 and V = 0 picks {5, 1}.
    return kTable[1 - h][1 - v];
}

namespace {

constexpr int kRefineContext = 15;
constexpr int kFirstRefineContext = 16;
constexpr int kRunContext = 17;

// Horizontal neighbours weigh most, then vertical, then diagonal ones. With h = 1, v = 0 and d = 3
// the result is 6; the full range is 0 to 8.
int significance_context(int h, int v, int d)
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

// The decoding state of one code-block, released after the block.
class BlockDecoder
{
public:
    // The three arrays are row-major and share one index. A sample's sign and magnitude mean
    // something only once its significance flag is set.
    BlockDecoder(ByteView window, std::uint32_t width, std::uint32_t height)
        : mq_(window),
          width_(width),
          height_(height),
          significant_(std::size_t{width} * height, 0),
          signs_(std::size_t{width} * height, 1),
          magnitudes_(std::size_t{width} * height, 0)
    {
    }

    void decode(std::uint32_t planes)
    {
        // Planes run from the highest down: three planes give p = 2, 1, 0, and zero planes decode
        // nothing. In the first plane nothing is significant yet, so the first two passes read no
        // bits and cleanup does all the work.
        for (std::uint32_t p = planes; p-- > 0;) {
            significance_pass(p);
            refinement_pass(p);
            cleanup_pass(p);
        }
    }

    std::vector<std::int64_t> values() const
    {
        // Samples that never became significant stay 0; a sign of -1 with magnitude 24 gives -24.
        std::vector<std::int64_t> out(significant_.size(), 0);
        for (std::size_t i = 0; i < out.size(); ++i)
            if (significant_[i])
                out[i] = std::int64_t{signs_[i]} * magnitudes_[i];
        return out;
    }

private:
    std::size_t index(std::uint32_t x, std::uint32_t y) const { return std::size_t{y} * width_ + x; }

    // The coordinates are signed so that the left neighbour of column 0 is -1 and fails the range
    // test instead of wrapping to a large number.
    int sig(std::int64_t x, std::int64_t y) const
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return 0;
        return significant_[index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))];
    }

    struct Counts
    {
        // h and v range from 0 to 2 and d from 0 to 4, the ranges significance_context is written
        // for.
        int h, v, d;
    };
    Counts counts(std::uint32_t x, std::uint32_t y) const
    {
        const std::int64_t sx = x, sy = y;
        return {sig(sx - 1, sy) + sig(sx + 1, sy), sig(sx, sy - 1) + sig(sx, sy + 1),
                sig(sx - 1, sy - 1) + sig(sx + 1, sy - 1) + sig(sx - 1, sy + 1) + sig(sx + 1, sy + 1)};
    }

    int bit(int context) { return mq::decode(mq_, contexts_[context]); }

    // Callers make sure the sample isn't significant yet. The sign bit is read right after the
    // decision that led here, and that order is part of the stream.
    void become_significant(std::uint32_t x, std::uint32_t y, std::uint32_t p)
    {
        const std::size_t i = index(x, y);
        significant_[i] = 1;
        const auto [value, flip] = neighbour_context(significant_, signs_, x, y, width_);
        // The table holds values from 4 to 12, giving contexts 13 to 21. The cap at 15 keeps any
        // value within the 25 entries of contexts_.
        const int b = bit(9 + std::min(value, 15));
        // The flip value turns the meaning of the bit round: with flip 0 a 0 bit is positive, with
        // flip 1 a 1 bit is.
        signs_[i] = b == flip ? 1 : -1;
        // The magnitude starts as the current plane's bit alone, for example 8 at p = 3; lower
        // planes add their bits in refinement_pass.
        magnitudes_[i] = std::uint32_t{1} << p;
    }

    // Flags change while the pass runs, so a sample that becomes significant here can bring its
    // right and lower neighbours into the same pass.
    void significance_pass(std::uint32_t p)
    {
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x) {
                if (significant_[index(x, y)])
                    continue;
                const Counts n = counts(x, y);
                // Samples without any significant neighbour read no bit here and are left to
                // cleanup_pass.
                if (n.h + n.v + n.d == 0)
                    continue;
                if (bit(significance_context(n.h, n.v, n.d)))
                    become_significant(x, y, p);
            }
    }

    void refinement_pass(std::uint32_t p)
    {
        const std::uint32_t one = std::uint32_t{1} << p;
        for (std::size_t i = 0; i < significant_.size(); ++i) {
            if (!significant_[i])
                continue;
            const int context = magnitudes_[i] == one ? kFirstRefineContext : kRefineContext;
            // A sample of magnitude 16 at p = 3 becomes 24 on a 1 bit and stays 16 on a 0 bit.
            if (bit(context))
                magnitudes_[i] |= one;
        }
    }

    // All four rows from top must exist; cleanup_pass checks rows == 4 before calling. One
    // significant sample in or next to the column rules out the run mode.
    bool quiet_column(std::uint32_t x, std::uint32_t top) const
    {
        for (std::uint32_t y = top; y < top + 4; ++y) {
            if (significant_[index(x, y)])
                return false;
            const Counts n = counts(x, y);
            if (n.h + n.v + n.d != 0)
                return false;
        }
        return true;
    }

    void cleanup_pass(std::uint32_t p)
    {
        for (std::uint32_t top = 0; top < height_; top += 4) {
            // The last stripe may be shorter: a height of 10 ends with a stripe of 2 rows, which
            // doesn't use the run mode.
            const std::uint32_t rows = std::min<std::uint32_t>(4, height_ - top);
            for (std::uint32_t x = 0; x < width_; ++x) {
                std::uint32_t first = top;
                if (rows == 4 && quiet_column(x, top)) {
                    // A 0 here settles all four samples of the column as still insignificant with
                    // a single decision.
                    if (!bit(kRunContext))
                        continue;
                    // Two bits, high one first, give the row of the first significant sample: 1
                    // then 0 means q = 2. They are read in separate statements because the order
                    // of two calls within one expression isn't fixed.
                    const std::uint32_t high = static_cast<std::uint32_t>(bit(kRunContext));
                    const std::uint32_t q = (high << 1) | static_cast<std::uint32_t>(bit(kRunContext));
                    become_significant(x, top + q, p);
                    // Rows above q are known to be zero and row q is done, so only the rows below
                    // it are left. For q = 3 the loop has nothing to do.
                    first = top + q + 1;
                }
                for (std::uint32_t y = first; y < top + rows; ++y) {
                    if (significant_[index(x, y)])
                        continue;
                    const Counts n = counts(x, y);
                    if (bit(significance_context(n.h, n.v, n.d)))
                        become_significant(x, y, p);
                }
            }
        }
    }

    MqDecoder mq_;
    // The contexts adapt through all passes of the block. Each block gets its own BlockDecoder, so
    // nothing learned carries over to the next one.
    MqContext contexts_[25];
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> significant_;
    std::vector<std::int32_t> signs_;
    std::vector<std::uint32_t> magnitudes_;
};

}  // namespace

// The result is row-major with width × height entries, as decode_band indexes it. planes must not
// exceed 32, since passes shift a 32-bit 1 by the plane number; bitplane_count gives at most 16.
std::vector<std::int64_t> decode_code_block(ByteView window, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t planes)
{
    BlockDecoder block(window, width, height);
    block.decode(planes);
    return block.values();
}

}  // namespace quarnel::j2k
