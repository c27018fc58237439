#include "RenderFixtures.h"

#include "EnginePdf.h"
#include "FaxTiff.h"
#include "ImageTestData.h"
#include "Jbig2TestEncoder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace render_fixtures {

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct PageParts {
    std::string content;
    std::string resources;  // the entries of the page's /Resources dictionary
};

// A closed circle of four Béziers (the usual 0.5523 control distance).
std::string circle(double cx, double cy, double r)
{
    const double k = 0.5523 * r;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "%g %g m %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c h\n",
                  cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r, cx - k, cy + r, cx - r, cy + k, cx - r, cy,
                  cx - r, cy - k, cx - k, cy - r, cx, cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    return buffer;
}

// Dark bars finer than a render at half the size can show, so that a blurred or coarse
// page cannot pass a comparison of its pixels: 0.7-point bars every 1.6 points (one pixel
// at the small thumbnail) beside 0.35-point bars every 0.8 points (1.4 pixels at the large
// one). x is even, so every bar starts on a whole supersampled pixel at both sizes, and the
// bars are a little narrower than whole pixels, since the engine's fills cover every pixel
// whose left edge lies inside. Each set is one path: PDFium widens a lone rectangle
// thinner than a pixel to a full pixel, but not the subpaths of a larger path.
std::string fine_bars(double x, double y)
{
    std::string out = "q 0.1 0.1 0.1 rg\n";
    char buffer[96];
    for (int k = 0; k < 15; ++k) {
        std::snprintf(buffer, sizeof buffer, "%g %g 0.7 40 re\n", x + 1.6 * k, y);
        out += buffer;
    }
    out += "f\n";
    for (int k = 0; k < 50; ++k) {
        std::snprintf(buffer, sizeof buffer, "%g %g 0.35 48 re\n", x + 26 + 0.8 * k, y);
        out += buffer;
    }
    return out + "f Q\n";
}

// A 48 × 36 bilevel picture (1 black): a disc, a bar and a block of 4 × 4 checks, placed
// off the middle so that a flipped page differs. Rows of 6 bytes, most significant bit first.
quarnel::Bytes bilevel_bits()
{
    constexpr std::uint32_t kWidth = 48, kHeight = 36;
    quarnel::Bytes bits(kWidth / 8 * kHeight, 0);
    auto set = [&](std::uint32_t x, std::uint32_t y) { bits[y * (kWidth / 8) + x / 8] |= std::uint8_t(0x80 >> (x % 8)); };
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const int dx = int(x) - 14, dy = int(y) - 12;
            const bool disc = dx * dx + dy * dy <= 81;
            const bool bar = x >= 30 && x < 44 && y >= 4 && y < 8;
            const bool checks = x >= 28 && x < 44 && y >= 16 && y < 32 && ((x / 4 + y / 4) % 2 == 0);
            if (disc || bar || checks)
                set(x, y);
        }
    return bits;
}

std::string text_of(const quarnel::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Two colour marks (red and blue trade places when channels are swapped) beside an image
// 48 source pixels wide of the given rows, drawn at four points a source pixel: whole
// pixels at both sizes, so that nearest-neighbour sampling and PDFium's agree.
std::string image_page_content(int rows)
{
    return fine_bars(248, 180) + "q 0.9 0.2 0.1 rg 16 206 60 20 re f 0.1 0.2 0.9 rg 84 206 60 20 re f Q\n"
                                 "q 192 0 0 " + std::to_string(4 * rows) + " 24 40 cm /Im0 Do Q\n";
}

class Builder
{
public:
    PageParts page(Feature feature);
    EnginePdf& pdf() { return m_pdf; }

private:
    int embedded_font();
    int helvetica();
    int function(const char* c0, const char* c1);

    EnginePdf m_pdf;
    std::optional<int> m_embeddedFont;
    std::optional<int> m_helvetica;
};

int Builder::embedded_font()
{
    if (!m_embeddedFont) {
        std::ifstream in(kDejaVuSans, std::ios::binary);
        const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int file = m_pdf.add_stream("/Length1 " + std::to_string(program.size()), program);
        const int descriptor = m_pdf.add(
            "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
            "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
            std::to_string(file) + " 0 R >>");
        m_embeddedFont = m_pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans "
                                   "/Encoding /WinAnsiEncoding /FontDescriptor " +
                                   std::to_string(descriptor) + " 0 R >>");
    }
    return *m_embeddedFont;
}

int Builder::helvetica()
{
    if (!m_helvetica)
        m_helvetica = m_pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return *m_helvetica;
}

int Builder::function(const char* c0, const char* c1)
{
    return m_pdf.add(std::string("<< /FunctionType 2 /Domain [0 1] /C0 [") + c0 + "] /C1 [" + c1 + "] /N 1 >>");
}

// Lines of four sizes and colours, placed unevenly down the page so that a flipped page
// moves them; the small line carries the detail a coarse render loses.
std::string text_lines()
{
    return "BT /F1 30 Tf 0.85 0 0 rg 16 196 Td (Velmora quarnel) Tj ET\n"
           "BT /F1 17 Tf 0 0 0.8 rg 16 158 Td (The quick brown fox jumps) Tj ET\n"
           "BT /F1 8 Tf 0 0.45 0 rg 16 132 Td (small print: 0123456789 abcdefghijklmnopqrstuvwxyz) Tj ET\n"
           "BT /F1 3 Tf 0.3 0 0.3 rg 16 104 Td (tiny print, the finest detail a thumbnail of 1280 pixels shows) Tj ET\n"
           "BT /F1 12 Tf 0 0 0 rg 96 60 Td (an offset line of black text) Tj ET\n";
}

std::string rect_clip(double x, double y, double w, double h)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%g %g %g %g re W n\n", x, y, w, h);
    return buffer;
}

PageParts Builder::page(Feature feature)
{
    PageParts parts;
    std::string& c = parts.content;
    std::string& r = parts.resources;
    switch (feature) {
    case Feature::PathsAndClips:
        c = "q 0.85 0.2 0.2 rg 16 16 120 80 re f Q\n"
            "q 0.1 0.4 0.8 RG 6 w 1 J 1 j 24 130 m 80 214 l 140 150 l 200 214 l S Q\n"
            "q 0.2 0.6 0.3 rg 0 0 0.4 RG 2 w 1 j 220 110 m 220 160 250 200 300 200 c 300 110 l h B Q\n"
            "q " + circle(250, 58, 44) + "W n 0.95 0.65 0.1 rg 190 0 130 120 re f 0.5 0 0.5 rg 200 40 120 10 re f Q\n"
            "q 0.3 0.3 0.3 RG 1.5 w 2 J 2 j 150 20 m 170 90 l 190 20 l S Q\n" +
            fine_bars(140, 96);
        break;
    case Feature::TextEmbeddedTrueType:
        c = text_lines();
        r = "/Font << /F1 " + std::to_string(embedded_font()) + " 0 R >>";
        break;
    case Feature::TextFallbackFont:
        c = text_lines();
        r = "/Font << /F1 " + std::to_string(helvetica()) + " 0 R >>";
        break;
    case Feature::AxialShading:
    case Feature::AxialShadingPattern:
    case Feature::RadialShading:
    case Feature::RadialShadingPattern: {
        const bool axial = feature == Feature::AxialShading || feature == Feature::AxialShadingPattern;
        const int fn = function("0.9 0.1 0.1", "0.1 0.2 0.9");
        const std::string shading =
            axial ? "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 20 290 220] /Extend [true true] /Function " +
                        std::to_string(fn) + " 0 R >>"
                  : "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [130 110 8 160 130 120] /Extend [true true] "
                    "/Function " + std::to_string(fn) + " 0 R >>";
        const int sh = m_pdf.add(shading);
        // The pattern colour space stays selected after Q in the engine (colour spaces are
        // not part of its saved state), so plain fills come before any pattern.
        c = fine_bars(248, 180);
        if (feature == Feature::AxialShading || feature == Feature::RadialShading) {
            c += "q " + rect_clip(16, 16, 220, 208) + "/Sh0 sh Q\n";
            r = "/Shading << /Sh0 " + std::to_string(sh) + " 0 R >>";
        } else {
            const int pattern =
                m_pdf.add("<< /Type /Pattern /PatternType 2 /Matrix [1 0 0 1 0 0] /Shading " + std::to_string(sh) + " 0 R >>");
            c += "q " + circle(150, 120, 100) + "W n /Pattern cs /P0 scn 40 20 240 200 re f Q\n";
            r = "/Pattern << /P0 " + std::to_string(pattern) + " 0 R >>";
        }
        break;
    }
    case Feature::ColouredTiling: {
        const int cell = m_pdf.add_stream(
            "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12 "
            "/Resources << >> /Matrix [1 0 0 1 0 0]",
            "0.9 0.2 0.1 rg 2 2 5.9 5.9 re f 0.1 0.3 0.8 rg " + circle(8.5, 8.5, 3) + "f\n");
        c = fine_bars(240, 20) + "q " + rect_clip(16, 16, 200, 160) + "/Pattern cs /P0 scn 16 16 200 160 re f Q\n";
        r = "/Pattern << /P0 " + std::to_string(cell) + " 0 R >>";
        break;
    }
    case Feature::UncolouredTiling: {
        // The cell paints white; an uncoloured pattern takes its colour from scn. Cell edges
        // lie on whole supersampled pixels at both sizes, a hair inside on the right.
        const int cell = m_pdf.add_stream(
            "/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12 "
            "/Resources << >> /Matrix [1 0 0 1 0 0]",
            "1 g 2 2 3.9 8 re f " + circle(8.5, 6, 2.5) + "f\n");
        c = fine_bars(220, 160) + "q " + rect_clip(16, 40, 180, 180) +
            "/CsP cs 0.9 0.5 0.1 /P0 scn 16 40 180 180 re f Q\n"
            "q " + rect_clip(200, 16, 100, 120) + "/CsP cs 0.2 0.3 0.9 /P0 scn 200 16 100 120 re f Q\n";
        r = "/Pattern << /P0 " + std::to_string(cell) + " 0 R >> /ColorSpace << /CsP [/Pattern /DeviceRGB] >>";
        break;
    }
    case Feature::LuminositySoftMask: {
        // The group paints white, mid grey and nothing: full, half and no coverage.
        const int group = m_pdf.add_stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 320 240] /Group << /S /Transparency /CS /DeviceRGB >>",
            "1 g 20 20 130 140 re f 0.5 g 170 20 130 140 re f 0 g 170 100 130 30 re f\n");
        const int gs = m_pdf.add("<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G " + std::to_string(group) +
                                 " 0 R >> >>");
        c = "q 0.9 0.9 0.5 rg 0 176 320 64 re f Q\n" + fine_bars(240, 184) +
            "q /GS0 gs 0.1 0.3 0.85 rg 10 10 300 160 re f Q\n";
        r = "/ExtGState << /GS0 " + std::to_string(gs) + " 0 R >>";
        break;
    }
    case Feature::RgbImage:
    case Feature::GrayImage:
    case Feature::IndexedImage:
    case Feature::DctImage:
    case Feature::CcittImage:
    case Feature::Jbig2Image: {
        std::string dict;
        std::string data;
        switch (feature) {
        case Feature::RgbImage:
            // Smooth ramps: red across, green down, so that resampling differences stay small.
            dict = "/Width 48 /Height 36 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode";
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 48; ++x) {
                    data += char(std::uint8_t(x * 255 / 47));
                    data += char(std::uint8_t(y * 255 / 35));
                    data += char(std::uint8_t(60));
                }
            data = EnginePdf::deflate(data);
            break;
        case Feature::GrayImage:
            dict = "/Width 48 /Height 36 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode";
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 48; ++x)
                    data += char(std::uint8_t(20 + (x * 3 + y * 2) * 215 / (47 * 3 + 35 * 2)));
            data = EnginePdf::deflate(data);
            break;
        case Feature::IndexedImage:
            // Four palette colours in blocks of 12 × 9 source pixels.
            dict = "/Width 48 /Height 36 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 3 <f08c1e 1e96a0 1e2878 "
                   "f5ebc8>] /Filter /FlateDecode";
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 48; ++x)
                    data += char(std::uint8_t((x / 12 + 3 * (y / 9) + (y / 9) * (x / 12)) % 4));
            data = EnginePdf::deflate(data);
            break;
        case Feature::DctImage:
            // Flat quadrants keep the two JPEG decoders' rounding the only difference.
            dict = "/Width 48 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode";
            data = text_of(quarnel::image_test::jpeg_quadrants(
                48, 32, {{240, 60, 30}, {30, 170, 80}, {40, 60, 220}, {230, 210, 60}}, 3));
            break;
        case Feature::CcittImage:
            dict = "/Width 48 /Height 36 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                   "/DecodeParms << /K 0 /Columns 48 /Rows 36 >>";
            if (const auto fax = quarnel::fax_test::group3_data(48, 36, bilevel_bits()))
                data = text_of(*fax);
            break;
        case Feature::Jbig2Image: {
            dict = "/Width 48 /Height 36 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode";
            const quarnel::Bytes bits = bilevel_bits();
            quarnel::codec_test::GenericRegion region;
            region.bitmap = quarnel::Jbig2Bitmap(48, 36);
            for (std::uint32_t y = 0; y < 36; ++y)
                for (std::uint32_t x = 0; x < 48; ++x)
                    region.bitmap.set_pixel(x, y, (bits[y * 6 + x / 8] >> (7 - x % 8)) & 1);
            // Embedded in PDF: the segments without the file header.
            data = text_of(quarnel::codec_test::page_segments(48, 36, {region}));
            break;
        }
        default:
            break;
        }
        const int image = m_pdf.add_stream("/Type /XObject /Subtype /Image " + dict, data);
        c = image_page_content(feature == Feature::DctImage ? 32 : 36);
        r = "/XObject << /Im0 " + std::to_string(image) + " 0 R >>";
        break;
    }
    case Feature::MultiplyBlend:
    case Feature::ScreenBlend: {
        const char* mode = feature == Feature::MultiplyBlend ? "/Multiply" : "/Screen";
        const int gs = m_pdf.add(std::string("<< /Type /ExtGState /BM ") + mode + " >>");
        c = "q 0.95 0.85 0.1 rg 20 20 180 140 re f 0.2 0.2 0.6 rg 20 170 280 50 re f Q\n"
            "q /GS0 gs 0.1 0.7 0.9 rg 110 60 190 150 re f 0.9 0.3 0.2 rg " + circle(90, 90, 50) + "f Q\n" +
            fine_bars(240, 8);
        r = "/ExtGState << /GS0 " + std::to_string(gs) + " 0 R >>";
        break;
    }
    }
    return parts;
}

std::string page_body(EnginePdf& pdf, const PageParts& parts)
{
    const int content = pdf.add_stream("", parts.content);
    char box[64];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", kPageWidth, kPageHeight);
    return std::string("<< /Type /Page /MediaBox ") + box + " /Resources << " + parts.resources + " >> /Contents " +
           std::to_string(content) + " 0 R >>";
}

}  // namespace

const std::vector<Feature>& all_features()
{
    static const std::vector<Feature> features = {
        Feature::PathsAndClips,       Feature::TextEmbeddedTrueType, Feature::TextFallbackFont,
        Feature::AxialShading,        Feature::RadialShading,        Feature::AxialShadingPattern,
        Feature::RadialShadingPattern, Feature::ColouredTiling,      Feature::UncolouredTiling,
        Feature::LuminositySoftMask,  Feature::MultiplyBlend,        Feature::ScreenBlend,
        Feature::RgbImage,            Feature::GrayImage,            Feature::IndexedImage,
        Feature::DctImage,            Feature::CcittImage,           Feature::Jbig2Image,
    };
    return features;
}

const char* feature_name(Feature feature)
{
    switch (feature) {
    case Feature::PathsAndClips: return "paths_and_clips";
    case Feature::TextEmbeddedTrueType: return "text_embedded_truetype";
    case Feature::TextFallbackFont: return "text_fallback_font";
    case Feature::AxialShading: return "axial_shading";
    case Feature::RadialShading: return "radial_shading";
    case Feature::AxialShadingPattern: return "axial_shading_pattern";
    case Feature::RadialShadingPattern: return "radial_shading_pattern";
    case Feature::ColouredTiling: return "coloured_tiling";
    case Feature::UncolouredTiling: return "uncoloured_tiling";
    case Feature::LuminositySoftMask: return "luminosity_soft_mask";
    case Feature::MultiplyBlend: return "multiply_blend";
    case Feature::ScreenBlend: return "screen_blend";
    case Feature::RgbImage: return "rgb_image";
    case Feature::GrayImage: return "gray_image";
    case Feature::IndexedImage: return "indexed_image";
    case Feature::DctImage: return "dct_image";
    case Feature::CcittImage: return "ccitt_image";
    case Feature::Jbig2Image: return "jbig2_image";
    }
    return "unknown";
}

std::string feature_pdf(Feature feature)
{
    Builder builder;
    const PageParts parts = builder.page(feature);
    const int root = builder.pdf().add_catalog_with_pages({page_body(builder.pdf(), parts)});
    return builder.pdf().build(root);
}

std::string mixed_pdf(int pages)
{
    Builder builder;
    const std::vector<Feature>& features = all_features();
    std::vector<std::string> bodies;
    for (int i = 0; i < pages; ++i)
        bodies.push_back(page_body(builder.pdf(), builder.page(features[static_cast<std::size_t>(i) % features.size()])));
    const int root = builder.pdf().add_catalog_with_pages(bodies);
    return builder.pdf().build(root);
}

}  // namespace render_fixtures
