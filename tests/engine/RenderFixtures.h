#pragma once

#include <string>
#include <vector>

// Generated PDF pages, one per drawing feature of the engine, for comparing its renders
// with PDFium's (EngineRenderCheck, engine_render_png) and for the render benchmark.
//
// Every page is 320 × 240 points, so that the thumbnail sizes of the checks (400 × 300
// and 1280 × 960 pixels) are whole multiples of the page. The content stays inside what
// the engine draws the same way as PDFium: paths without overlapping subpaths of one fill,
// no miter joins or dashes, resources only on the page, shading functions that are linear
// between two colours, radial shadings under an unscaled matrix, and tile sizes that are
// whole pixels at both thumbnail scales.
namespace render_fixtures {

enum class Feature {
    PathsAndClips,
    TextEmbeddedTrueType,
    TextFallbackFont,
    AxialShading,
    RadialShading,
    AxialShadingPattern,
    RadialShadingPattern,
    ColouredTiling,
    UncolouredTiling,
    LuminositySoftMask,
    MultiplyBlend,
    ScreenBlend,
    RgbImage,
    GrayImage,
    IndexedImage,
    DctImage,
    CcittImage,
    Jbig2Image,
};

inline constexpr double kPageWidth = 320;
inline constexpr double kPageHeight = 240;

const std::vector<Feature>& all_features();
const char* feature_name(Feature feature);

// A one-page document showing the feature.
std::string feature_pdf(Feature feature);
// A document of the given number of pages cycling through every feature, for timing.
std::string mixed_pdf(int pages);

}  // namespace render_fixtures
