// The CCITT decoder against libtiff as an independent oracle: bilevel images are written
// as PBM, turned into TIFF by `ppm2tiff` and into one-dimensional Group 3 strips by
// `tiffcp`; the strip must decode to the source image, and libtiff's own decoding of the
// same file (`tiffcp -c none`) must agree with ours. A missing tool fails the test.
#include "FaxTiff.h"
#include "ccitt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace quarnel;
using namespace quarnel::fax_test;
namespace fs = std::filesystem;

namespace {

struct Image
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes bits;  // rows of ceil(width / 8) bytes, most significant bit first, 1 black
};

class ImageBuilder
{
public:
    explicit ImageBuilder(std::uint32_t width) : width_(width), stride_((width + 7) / 8) {}

    // One row from alternating run lengths, white first; the colour that would come next
    // fills whatever the runs leave of the row.
    void runs(const std::vector<std::uint32_t>& lengths)
    {
        std::vector<bool> row(width_, false);
        std::uint32_t x = 0;
        bool black = false;
        for (const std::uint32_t length : lengths) {
            for (std::uint32_t i = 0; i < length && x < width_; ++i)
                row[x++] = black;
            black = !black;
        }
        while (x < width_)
            row[x++] = black;
        add(row);
    }

    void random_row(std::mt19937& random, double blackShare)
    {
        std::bernoulli_distribution pick(blackShare);
        std::vector<bool> row(width_);
        for (std::uint32_t x = 0; x < width_; ++x)
            row[x] = pick(random);
        add(row);
    }

    // Random run lengths, short and long mixed, as scanned text and drawings give them.
    void random_runs(std::mt19937& random)
    {
        std::vector<std::uint32_t> lengths;
        std::uint32_t total = 0;
        while (total < width_) {
            const std::uint32_t limit = random() % 4 == 0 ? width_ : 70;
            const std::uint32_t length = static_cast<std::uint32_t>(random() % (limit + 1));
            lengths.push_back(length);
            total += length;
        }
        runs(lengths);
    }

    Image image() const { return {width_, height_, bits_}; }

private:
    void add(const std::vector<bool>& row)
    {
        bits_.resize(bits_.size() + stride_, 0);
        std::uint8_t* out = bits_.data() + static_cast<std::size_t>(height_) * stride_;
        for (std::uint32_t x = 0; x < width_; ++x) {
            if (row[x])
                out[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
        ++height_;
    }

    std::uint32_t width_;
    std::size_t stride_;
    std::uint32_t height_ = 0;
    Bytes bits_;
};

class CcittOracle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-ccitt-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Encodes the image with each Group 3 option and checks both decoders on it.
    void check(const std::string& name, const Image& image)
    {
        SCOPED_TRACE(name);
        const fs::path pbm = dir_ / (name + ".pbm");
        const fs::path tif = dir_ / (name + ".tif");
        write_pbm(pbm, image.width, image.height, image.bits);
        ASSERT_TRUE(run_tool({"ppm2tiff", pbm.string(), tif.string()}));
        const std::string rows = std::to_string(image.height);
        for (const std::string compression : {"g3:1d", "g3:1d:fill"}) {
            SCOPED_TRACE(compression);
            const fs::path g3 = dir_ / (name + "-" + compression + ".tif");
            const fs::path plain = dir_ / (name + "-" + compression + "-none.tif");
            ASSERT_TRUE(run_tool({"tiffcp", "-c", compression, "-r", rows, tif.string(), g3.string()}));
            ASSERT_TRUE(run_tool({"tiffcp", "-c", "none", "-r", rows, g3.string(), plain.string()}));

            const auto coded = read_tiff_strip(read_file(g3));
            ASSERT_TRUE(coded);
            ASSERT_EQ(coded->compression, 3u);  // CCITT Group 3
            ASSERT_EQ(coded->photometric, 0u);  // min-is-white: a 1 bit is black, as in PBM
            ASSERT_LE(coded->fill_order, 1u);
            ASSERT_EQ(coded->width, image.width);
            ASSERT_EQ(coded->height, image.height);
            const Bytes ours = ccitt::decode_g3(coded->data, image.width, image.height, 0);
            EXPECT_EQ(first_difference(ours, image), "") << "against the source image";

            const auto theirs = read_tiff_strip(read_file(plain));
            ASSERT_TRUE(theirs);
            ASSERT_EQ(theirs->compression, 1u);
            ASSERT_EQ(theirs->photometric, 0u);
            EXPECT_EQ(first_difference(ours, {image.width, image.height, theirs->data}), "")
                << "against libtiff's decoding";
        }
    }

    // Where two bitmaps first differ, for a readable failure; empty when they agree.
    static std::string first_difference(const Bytes& ours, const Image& expected)
    {
        if (ours.size() != expected.bits.size())
            return "size " + std::to_string(ours.size()) + " instead of " + std::to_string(expected.bits.size());
        const std::size_t stride = (expected.width + 7) / 8;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] != expected.bits[i])
                return "row " + std::to_string(i / stride) + " byte " + std::to_string(i % stride);
        }
        return "";
    }

    fs::path dir_;
};

}  // namespace

TEST_F(CcittOracle, RandomAndUniformRowsAtEveryWidth)
{
    std::mt19937 random(20240501);
    for (const std::uint32_t width : {1u, 7u, 8u, 9u, 100u, 1728u}) {
        ImageBuilder builder(width);
        builder.runs({width});     // all white
        builder.runs({0, width});  // all black
        for (int i = 0; i < 40; ++i) {
            builder.random_row(random, i % 4 == 0 ? 0.05 : 0.5);
            builder.random_runs(random);
        }
        builder.runs({0});
        builder.runs({width});
        check("w" + std::to_string(width), builder.image());
    }
}

TEST_F(CcittOracle, RunsOfEveryLengthInBothColours)
{
    // Each length from 0 to 1728 as a white run and as a black run; the rest of each row
    // is the other colour, so both colours meet every length twice.
    constexpr std::uint32_t width = 1728;
    ImageBuilder builder(width);
    for (std::uint32_t length = 0; length <= width; ++length) {
        builder.runs({length, width - length});
        builder.runs({0, length, width - length});
    }
    check("every-run", builder.image());
}
