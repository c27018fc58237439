// The engine's renders against PDFium's on generated pages, one page per drawing feature,
// at the renderer's two thumbnail sizes. Each feature has its own metric and threshold;
// every comparison is also run on deliberately broken engine images, which must fail.
//
// When a comparison fails, the engine's and PDFium's PNGs and the page's PDF are left in
// $VELMORA_TEST_ARTIFACTS/engine_render_check (or ./engine_render_check), where
// engine_render_png can render the PDF again. VELMORA_RENDER_CHECK_VERBOSE=1 prints every
// measurement and leaves the files of every comparison, for setting the thresholds.
#include "ScopedDoc.h"
#include "PdfiumRaster.h"
#include "PngWriter.h"
#include "RenderFixtures.h"
#include "quarnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using render_fixtures::Feature;

namespace render_fixtures {
// The feature's name in test output instead of its bytes.
void PrintTo(Feature feature, std::ostream* out)
{
    *out << feature_name(feature);
}
}  // namespace render_fixtures

namespace {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    quarnel::Bytes rgba;

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
};

// Text is compared line by line: the engine spaces glyphs by the font's average advance
// between strings and draws them upright, and the fallback font is not PDFium's, so pixels
// do not line up across a line. The ink box, the ink's centre and its darkness do.
struct TextTolerance {
    double position_px;        // left edge and vertical ink centre of each line
    double height_px;          // ink height of each line
    double width_ratio;        // engine width / PDFium width within [1 / r, r]
    double coverage_ratio;     // dark-pixel share of the box within [1 / r, r]
    double colour_distance;    // mean ink colour, Euclidean over R, G, B in 0 .. 255
    double sharpness_ratio;    // edge energy of each line within [1 / r, r]
};

enum class Metric { Psnr, TextLines };

struct Check {
    Feature feature;
    Metric metric;
    // Psnr: the page's PSNR must reach this at the small and at the large thumbnail. The two
    // differ because edges are a larger share of the page at the small size.
    double min_psnr_db[2];
    TextTolerance text;  // TextLines
    const char* reason;
};

// Thresholds come from measurements of the engine against PDFium at both sizes, less a
// margin of about 2.5 dB (or the text figures with a like margin); each also lies at least
// 2.5 dB above the best of the broken renders. Every page carries a patch of fine bars, so
// that a page drawn at half resolution loses them. The figures measured, small then large:
const Check kChecks[] = {
    // 30.8 and 27.8 dB; half resolution 20.7 and 22.2.
    {Feature::PathsAndClips, Metric::Psnr, {27.0, 25.0}, {},
     "edges differ by antialiasing: 2x supersampling with whole-pixel coverage against PDFium's"},
    // Offsets within 1 px; cores within 0.82 to 1.03 of PDFium's darkness share, colours
    // within 31, edge energy within 0.96 to 1.42. Half resolution: colour 59 or more.
    {Feature::TextEmbeddedTrueType, Metric::TextLines, {}, {3.5, 3.0, 1.08, 1.5, 45, 1.8},
     "same glyphs and advances; hinting and glyph placement on whole pixels differ"},
    // The engine's fallback face is DejaVu Sans with its own advances, PDFium's Helvetica
    // keeps the standard widths: lines run up to 16 % longer and 4 px taller.
    {Feature::TextFallbackFont, Metric::TextLines, {}, {3.5, 6.0, 1.25, 1.5, 45, 1.8},
     "the fallback face and its advances are not PDFium's Helvetica"},
    // Shadings: 38.0 and 28.6 dB; half resolution 21.9 and 22.9.
    {Feature::AxialShading, Metric::Psnr, {30.0, 26.0}, {}, "two-colour linear ramp; only clip edges and bars differ"},
    {Feature::RadialShading, Metric::Psnr, {30.0, 26.0}, {}, "two-colour linear ramp; only clip edges and bars differ"},
    {Feature::AxialShadingPattern, Metric::Psnr, {30.0, 26.0}, {}, "as sh, inside a curved clip"},
    {Feature::RadialShadingPattern, Metric::Psnr, {30.0, 26.0}, {}, "as sh, inside a curved clip"},
    // 23.7 and 27.1 dB; half resolution 16.4 and 22.0.
    {Feature::ColouredTiling, Metric::Psnr, {21.0, 24.5}, {},
     "hundreds of small cell edges, each antialiased differently"},
    // 21.8 and 27.9 dB; half resolution 16.4 and 21.9.
    {Feature::UncolouredTiling, Metric::Psnr, {19.0, 24.5}, {},
     "hundreds of small cell edges; the engine's cells show a light fringe at the small size"},
    // 36.9 and 30.6 dB; half resolution 23.5 and 25.0.
    {Feature::LuminositySoftMask, Metric::Psnr, {29.0, 27.5}, {}, "flat areas; only mask and bar edges differ"},
    // 31.7 / 32.4 and 28.4 / 28.6 dB; half resolution 20.4 / 20.8 and 22.8 / 22.9.
    {Feature::MultiplyBlend, Metric::Psnr, {28.0, 25.5}, {}, "flat areas; only edges differ"},
    {Feature::ScreenBlend, Metric::Psnr, {28.0, 25.5}, {}, "flat areas; only edges differ"},
    // Images: 33.0 and 28.6 dB, every kind alike (the images themselves match to the pixel;
    // the bars and the colour marks make the difference); half resolution 21.6 and 22.9.
    {Feature::RgbImage, Metric::Psnr, {30.0, 26.0}, {}, "each source pixel a whole number of device pixels"},
    {Feature::GrayImage, Metric::Psnr, {30.0, 26.0}, {}, "each source pixel a whole number of device pixels"},
    {Feature::IndexedImage, Metric::Psnr, {30.0, 26.0}, {}, "each source pixel a whole number of device pixels"},
    {Feature::DctImage, Metric::Psnr, {30.0, 26.0}, {}, "flat quadrants; both decoders are libjpeg"},
    {Feature::CcittImage, Metric::Psnr, {30.0, 26.0}, {}, "bilevel, each source pixel whole device pixels"},
    {Feature::Jbig2Image, Metric::Psnr, {30.0, 26.0}, {}, "bilevel, each source pixel whole device pixels"},
};

const Check* check_for(Feature feature)
{
    for (const Check& check : kChecks)
        if (check.feature == feature)
            return &check;
    return nullptr;
}


std::optional<Image> render_engine(const quarnel::Bytes& pdf, std::uint32_t width, std::uint32_t height)
{
    ScopedDoc doc(quarnel_open(pdf.data(), static_cast<std::uint32_t>(pdf.size())));
    if (!doc)
        return std::nullopt;
    Image image{width, height, quarnel::Bytes(std::size_t{width} * height * 4)};
    if (!quarnel_render_page(doc.get(), 0, width, height, image.rgba.data()))
        return std::nullopt;
    return image;
}

// ---- metrics ---------------------------------------------------------------------------

// Over R, G and B of every pixel; 99 dB for identical images.
double psnr(const Image& a, const Image& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a.rgba[i]) - double(b.rgba[i]);
        sum += d * d;
    }
    const double mse = sum / (double(a.width) * a.height * 3);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Darkness against the white page: 0 for white, 1 for black.
double ink(const std::uint8_t* p)
{
    return 1.0 - (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}

// Sum of squared luminance steps to the right and downward neighbours over a box
// (inclusive bounds), luminance in 0 .. 1. Blurring an edge over twice the width halves it,
// whatever the edge's length, so a page or line drawn at half resolution and scaled up
// shows about half the energy of a sharp one.
double edge_energy(const Image& image, int left, int top, int right, int bottom)
{
    auto lum = [&](int x, int y) { return 1.0 - ink(image.at(std::uint32_t(x), std::uint32_t(y))); };
    double sum = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const double here = lum(x, y);
            if (x + 1 <= right) {
                const double d = lum(x + 1, y) - here;
                sum += d * d;
            }
            if (y + 1 <= bottom) {
                const double d = lum(x, y + 1) - here;
                sum += d * d;
            }
        }
    return sum;
}

struct LineBox {
    int left = 0, right = 0, top = 0, bottom = 0;  // inclusive pixel bounds of the ink
    double centre_y = 0;                           // ink-weighted
    double coverage = 0;                           // share of box pixels darker than half the darkest
    double r = 0, g = 0, b = 0;                    // mean colour of those dark pixels
    double sharpness = 0;                          // edge energy of the box
};

// Rows with visible ink, grouped into lines at blank rows.
std::vector<LineBox> text_lines(const Image& image)
{
    constexpr double kVisible = 0.2;
    std::vector<LineBox> lines;
    std::optional<int> start;
    auto close_line = [&](int top, int bottom) {
        LineBox box{int(image.width), -1, top, bottom};
        double weight = 0, weightedY = 0, darkest = 0;
        for (int y = top; y <= bottom; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x)
                darkest = std::max(darkest, ink(image.at(x, std::uint32_t(y))));
        // Dark against the line's own darkest ink, so that print too small for any pixel to
        // be fully covered still has a core to measure.
        const double darkLevel = 0.5 * darkest;
        int dark = 0;
        for (int y = top; y <= bottom; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::uint8_t* p = image.at(x, std::uint32_t(y));
                const double v = ink(p);
                if (v < kVisible)
                    continue;
                box.left = std::min(box.left, int(x));
                box.right = std::max(box.right, int(x));
                weight += v;
                weightedY += v * y;
                if (v > darkLevel) {
                    ++dark;
                    box.r += p[0];
                    box.g += p[1];
                    box.b += p[2];
                }
            }
        box.centre_y = weight > 0 ? weightedY / weight : 0;
        box.sharpness = box.right >= box.left ? edge_energy(image, box.left, top, box.right, bottom) : 0;
        box.coverage = double(dark) / (double(box.right - box.left + 1) * (bottom - top + 1));
        if (dark > 0) {
            box.r /= dark;
            box.g /= dark;
            box.b /= dark;
        }
        lines.push_back(box);
    };
    for (std::uint32_t y = 0; y < image.height; ++y) {
        bool inked = false;
        for (std::uint32_t x = 0; x < image.width && !inked; ++x)
            inked = ink(image.at(x, y)) >= kVisible;
        if (inked && !start)
            start = int(y);
        if (!inked && start) {
            close_line(*start, int(y) - 1);
            start.reset();
        }
    }
    if (start)
        close_line(*start, int(image.height) - 1);
    return lines;
}

bool within_ratio(double a, double b, double ratio)
{
    if (a <= 0 || b <= 0)
        return false;
    return a / b <= ratio && b / a <= ratio;
}

struct Verdict {
    bool pass = false;
    std::string detail;
};

Verdict compare_text(const Image& engine, const Image& reference, const TextTolerance& tol)
{
    const std::vector<LineBox> got = text_lines(engine);
    const std::vector<LineBox> want = text_lines(reference);
    char buffer[256];
    if (got.size() != want.size() || want.empty()) {
        std::snprintf(buffer, sizeof buffer, "%zu lines, PDFium %zu", got.size(), want.size());
        return {false, buffer};
    }
    Verdict verdict{true, {}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const LineBox& g = got[i];
        const LineBox& w = want[i];
        const double dLeft = std::abs(g.left - w.left);
        const double dCentre = std::abs(g.centre_y - w.centre_y);
        const double dHeight = std::abs((g.bottom - g.top) - (w.bottom - w.top));
        const double widthRatio = double(g.right - g.left + 1) / double(w.right - w.left + 1);
        const double coverageRatio = w.coverage > 0 ? g.coverage / w.coverage : 0;
        const double colour = std::sqrt((g.r - w.r) * (g.r - w.r) + (g.g - w.g) * (g.g - w.g) + (g.b - w.b) * (g.b - w.b));
        const double sharpnessRatio = w.sharpness > 0 ? g.sharpness / w.sharpness : 0;
        const bool ok = dLeft <= tol.position_px && dCentre <= tol.position_px && dHeight <= tol.height_px &&
                        within_ratio(double(g.right - g.left + 1), double(w.right - w.left + 1), tol.width_ratio) &&
                        within_ratio(g.coverage, w.coverage, tol.coverage_ratio) && colour <= tol.colour_distance &&
                        within_ratio(g.sharpness, w.sharpness, tol.sharpness_ratio);
        std::snprintf(buffer, sizeof buffer,
                      "[line %zu left %+g centre %+.1f height %+g width x%.3f coverage x%.3f colour %.1f sharpness "
                      "x%.3f]",
                      i, double(g.left - w.left), g.centre_y - w.centre_y, dHeight, widthRatio, coverageRatio, colour,
                      sharpnessRatio);
        verdict.detail += buffer;
        verdict.pass = verdict.pass && ok;
    }
    return verdict;
}

Verdict compare(const Check& check, int sizeIndex, const Image& engine, const Image& reference)
{
    if (check.metric == Metric::TextLines)
        return compare_text(engine, reference, check.text);
    const double db = psnr(engine, reference);
    const double wanted = check.min_psnr_db[sizeIndex];
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "PSNR %.2f dB (at least %.1f)", db, wanted);
    return {db >= wanted, buffer};
}

// ---- broken renders ----------------------------------------------------------------------

Image blank(const Image& image)
{
    Image out = image;
    std::fill(out.rgba.begin(), out.rgba.end(), std::uint8_t{255});
    return out;
}

// Content moved 8 pixels right and 8 down; the uncovered edge is white.
Image shifted(const Image& image)
{
    constexpr std::uint32_t kShift = 8;
    Image out = blank(image);
    for (std::uint32_t y = kShift; y < image.height; ++y)
        for (std::uint32_t x = kShift; x < image.width; ++x)
            std::copy_n(image.at(x - kShift, y - kShift), 4, &out.rgba[(std::size_t{y} * image.width + x) * 4]);
    return out;
}

Image red_blue_swapped(const Image& image)
{
    Image out = image;
    for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4)
        std::swap(out.rgba[i], out.rgba[i + 2]);
    return out;
}

Image upside_down(const Image& image)
{
    Image out = image;
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::copy_n(image.at(0, image.height - 1 - y), std::size_t{image.width} * 4,
                    &out.rgba[std::size_t{y} * image.width * 4]);
    return out;
}

// A render at half the width and height, each pixel repeated 2 × 2.
Image scaled_up(const Image& half, std::uint32_t width, std::uint32_t height)
{
    Image out{width, height, quarnel::Bytes(std::size_t{width} * height * 4, 255)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            std::copy_n(half.at(std::min(x / 2, half.width - 1), std::min(y / 2, half.height - 1)), 4,
                        &out.rgba[(std::size_t{y} * width + x) * 4]);
    return out;
}

// ---- artifacts ---------------------------------------------------------------------------

std::filesystem::path artifact_dir()
{
    const char* root = std::getenv("VELMORA_TEST_ARTIFACTS");
    return std::filesystem::path(root && *root ? root : ".") / "engine_render_check";
}

void leave_artifacts(const std::string& stem, const quarnel::Bytes& pdf, const Image& engine, const Image& reference)
{
    const std::filesystem::path dir = artifact_dir();
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    png_writer::write_rgba((dir / (stem + "_engine.png")).string(), engine.rgba, engine.width, engine.height);
    png_writer::write_rgba((dir / (stem + "_pdfium.png")).string(), reference.rgba, reference.width, reference.height);
    std::ofstream((dir / (stem + ".pdf")).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf.data()), std::streamsize(pdf.size()));
    std::printf("left %s_{engine,pdfium}.png and %s.pdf in %s\n", stem.c_str(), stem.c_str(), dir.c_str());
}

bool verbose()
{
    const char* flag = std::getenv("VELMORA_RENDER_CHECK_VERBOSE");
    return flag && *flag && *flag != '0';
}

// The renderer's thumbnails have a long side of 400 or 1280 pixels.
struct Size {
    std::uint32_t width, height;
};
constexpr Size kSizes[] = {{400, 300}, {1280, 960}};

class EngineRenderCheck : public ::testing::TestWithParam<Feature>
{
};

TEST_P(EngineRenderCheck, MatchesPdfiumAndBrokenRendersFail)
{
    const Check* found = check_for(GetParam());
    ASSERT_NE(found, nullptr) << "no threshold in the table for this feature";
    const Check& check = *found;
    const std::string text = render_fixtures::feature_pdf(GetParam());
    const quarnel::Bytes pdf(text.begin(), text.end());
    for (int sizeIndex = 0; sizeIndex < 2; ++sizeIndex) {
        const Size size = kSizes[sizeIndex];
        const std::string stem = std::string(render_fixtures::feature_name(GetParam())) + "_" +
                                 std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(stem + ": " + check.reason);
        const auto reference = pdfium_raster::render_rgba(pdf, 0, size.width, size.height);
        ASSERT_TRUE(reference);
        const Image pdfium{size.width, size.height, *reference};
        const std::optional<Image> engine = render_engine(pdf, size.width, size.height);
        const std::optional<Image> half = render_engine(pdf, size.width / 2, size.height / 2);
        ASSERT_TRUE(engine && half) << "quarnel_render_page answered false";

        const Verdict verdict = compare(check, sizeIndex, *engine, pdfium);
        if (verbose())
            std::printf("%s: %s\n", stem.c_str(), verdict.detail.c_str());
        if (!verdict.pass || verbose())
            leave_artifacts(stem, pdf, *engine, pdfium);
        EXPECT_TRUE(verdict.pass) << verdict.detail;

        const struct {
            const char* name;
            Image image;
        } broken[] = {
            {"blank page", blank(*engine)},
            {"shifted by 8 px", shifted(*engine)},
            {"red and blue swapped", red_blue_swapped(*engine)},
            {"upside down", upside_down(*engine)},
            {"half size scaled up", scaled_up(*half, size.width, size.height)},
        };
        for (const auto& control : broken) {
            const Verdict bad = compare(check, sizeIndex, control.image, pdfium);
            if (verbose())
                std::printf("%s, %s: %s\n", stem.c_str(), control.name, bad.detail.c_str());
            EXPECT_FALSE(bad.pass) << control.name << " passes: " << bad.detail;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Features, EngineRenderCheck, ::testing::ValuesIn(render_fixtures::all_features()),
                         [](const ::testing::TestParamInfo<Feature>& info) {
                             return std::string(render_fixtures::feature_name(info.param));
                         });

}  // namespace
