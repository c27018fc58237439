// Colour operators and conversions. Colours are resolved once, at the operator, into
// ready Paint values; the colour spaces only steer how later operands are converted.
#include "image_decoder.h"
#include "interpreter.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>

namespace quarnel {

namespace {

// Turns the operands of the colour operators into Paint values and tracks a fill and a stroke
// colour, each with the colour space that belongs to it. The device operators set colour and space
// together. The space operators change only the space, which set_color_from_components later reads
// to pass the operands through convert_color. Operands that do not fit their space become opaque
// black rather than an error, while an unknown space also raises color_unsupported. Path, stencil
// and tiling-cell painting later read the stored paints and spaces.
constexpr Paint kBlack{0, 0, 0, 1};

Paint rgb(double r, double g, double b)
{
    return Paint{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1};
}

// Each ink scales down what black leaves: c = 1 alone gives (0, 1, 1), and k = 1 gives black
// whatever the other inks are. Nothing is clamped here, so operands outside 0 to 1 carry through
// to the Paint.
Paint from_cmyk(double c, double m, double y, double k)
{
    return rgb((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k));
}

float srgb_encode(float v)
{
    // Lab colours outside the sRGB gamut arrive below 0 or above 1, and are cut to the nearest end
    // before the curve is applied.
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

float lab_f_inverse(float t)
{
    return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12753265f;
}

std::optional<Paint> icc_color(const std::vector<double>& c, const ColorSpace::IccBased& space)
{
    // The sample loop and the device fallback both index c up to space.n, so a short operand list
    // must stop here. Extra operands are ignored.
    if (c.size() < space.n)
        return kBlack;
    Bytes samples(space.n);
    // The profile conversion takes one byte per component, so 0.5 becomes round(127.5) = 128. The
    // colour then goes through as a single pixel.
    for (std::size_t i = 0; i < space.n; ++i)
        samples[i] = numeric::saturating_cast<std::uint8_t>(std::round(std::clamp(c[i], 0.0, 1.0) * 255));
    const std::optional<Bytes> out = image_decoder::icc_to_srgb(samples, space.profile, space.n, 1, 1);
    if (out && out->size() >= 3)
        return rgb((*out)[0] / 255.0, (*out)[1] / 255.0, (*out)[2] / 255.0);
    // A profile Little CMS cannot use: the device space of as many components, as its
    // alternate is.
    switch (space.n) {
    case 1:
        return rgb(c[0], c[0], c[0]);
    case 3:
        return rgb(c[0], c[1], c[2]);
    case 4:
        return from_cmyk(c[0], c[1], c[2], c[3]);
    default:
        return kBlack;
    }
}

}  // namespace

namespace interpreter {

// The operand count picks the conversion inside each space, and a count that does not fit gives
// black. Only an unsupported space gives nullopt, which lets the caller tell an unknown space from
// a bad operand list.
std::optional<Paint> convert_color(const std::vector<double>& c, const ColorSpace& space)
{
    const std::size_t n = c.size();
    switch (space.kind()) {
    case ColorSpace::Kind::Rgb:
        if (n == 1)
            return rgb(c[0], c[0], c[0]);
        return n == 3 ? rgb(c[0], c[1], c[2]) : kBlack;
    case ColorSpace::Kind::Gray:
    case ColorSpace::Kind::Indexed:
        if (n == 1) {
            // Indexed also stands for Separation and DeviceN here, so a single operand is taken as
            // an amount of ink: 0.25 gives grey 0.75, and 1 gives black.
            return space.kind() == ColorSpace::Kind::Gray ? rgb(c[0], c[0], c[0])
                                                          : rgb(1 - c[0], 1 - c[0], 1 - c[0]);
        }
        if (n == 3)
            return rgb(c[0], c[1], c[2]);
        return n == 4 ? from_cmyk(c[0], c[1], c[2], c[3]) : kBlack;
    case ColorSpace::Kind::Cmyk:
        return n == 4 ? from_cmyk(c[0], c[1], c[2], c[3]) : kBlack;
    case ColorSpace::Kind::Lab:
        if (n >= 3)
            return lab_to_srgb(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
        if (n == 1) {
            // A lone operand is read as lightness from 0 to 100, so 50 gives mid grey 0.5.
            const double g = std::clamp(c[0] / 100, 0.0, 1.0);
            return rgb(g, g, g);
        }
        return kBlack;
    case ColorSpace::Kind::Pattern:
        return kBlack;
    case ColorSpace::Kind::IccBased:
        return icc_color(c, std::get<ColorSpace::IccBased>(space.value()));
    case ColorSpace::Kind::Unsupported:
        return std::nullopt;
    }
    return std::nullopt;
}

Paint lab_to_srgb(float l, float a, float b)
{
    // With l = 100 and a = b = 0, all three values are 1, so x, y and z become the D50 white
    // (0.9642, 1, 0.8251). The matrix takes that to about 1 in each linear channel, and
    // srgb_encode clamps the slight excess.
    const float fy = (l + 16) / 116;
    const float fx = fy + a / 500;
    const float fz = fy - b / 200;
    const float x = lab_f_inverse(fx) * 0.9642f;
    const float y = lab_f_inverse(fy);
    const float z = lab_f_inverse(fz) * 0.8251f;
    const float r = 3.1342747f * x - 1.617276f * y - 0.4907247f * z;
    const float g = -0.9787955f * x + 1.9162277f * y + 0.03344404f * z;
    const float bl = 0.07197699f * x - 0.22898497f * y + 1.4053866f * z;
    return Paint{srgb_encode(r), srgb_encode(g), srgb_encode(bl), 1};
}

std::uint32_t pack_rgba(const Paint& paint)
{
    const auto channel = [](float v) {
        // Widened to 32 bits before the shifts: a plain byte would promote to int, and an alpha of
        // 255 shifted by 24 would reach the sign bit. Red lands in the lowest byte, so opaque red
        // packs to 0xFF0000FF.
        return std::uint32_t{numeric::saturating_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f)};
    };
    return channel(paint.r) | channel(paint.g) << 8 | channel(paint.b) << 16 | channel(paint.a) << 24;
}

}  // namespace interpreter

ColorSpace Interpreter::resolve_color_space(ByteView name) const
{
    const std::string_view text = resource_name(name);
    // The resources are asked first, so an entry there wins over a built-in space of the same
    // name.
    if (m_resources)
        if (const ColorSpace* space = m_resources->color_space(text))
            return *space;
    if (text == "DeviceRGB" || text == "CalRGB" || text == "sRGB")
        return ColorSpace::Rgb{};
    if (text == "DeviceGray" || text == "CalGray")
        return ColorSpace::Gray{};
    if (text == "DeviceCMYK")
        return ColorSpace::Cmyk{};
    if (text == "Lab")
        return ColorSpace::Lab{};
    if (text == "Indexed" || text == "DeviceN" || text == "Separation")
        return ColorSpace::Indexed{};
    if (text == "Pattern")
        return ColorSpace::Pattern{};
    return ColorSpace::Unsupported{};
}

// The device colour operators select their device space as well: a fill after
// "0 0 0 rg" is black, even when a pattern was the fill before it.
void Interpreter::op_gray_fill()
{
    const double v = pop_number();
    m_fill = rgb(v, v, v);
    m_fillSpace = ColorSpace::Gray{};
}

void Interpreter::op_gray_stroke()
{
    const double v = pop_number();
    m_stroke = rgb(v, v, v);
    m_strokeSpace = ColorSpace::Gray{};
}

void Interpreter::op_rgb_fill()
{
    // Operands come off in reverse: for "1 0 0 rg" the last number is blue. The pops stay separate
    // statements because C++ does not fix the order in which call arguments are evaluated.
    const double b = pop_number();
    const double g = pop_number();
    const double r = pop_number();
    m_fill = rgb(r, g, b);
    m_fillSpace = ColorSpace::Rgb{};
}

void Interpreter::op_rgb_stroke()
{
    const double b = pop_number();
    const double g = pop_number();
    const double r = pop_number();
    m_stroke = rgb(r, g, b);
    m_strokeSpace = ColorSpace::Rgb{};
}

void Interpreter::op_cmyk_fill()
{
    const double k = pop_number();
    const double y = pop_number();
    const double m = pop_number();
    const double c = pop_number();
    m_fill = from_cmyk(c, m, y, k);
    m_fillSpace = ColorSpace::Cmyk{};
}

void Interpreter::op_cmyk_stroke()
{
    const double k = pop_number();
    const double y = pop_number();
    const double m = pop_number();
    const double c = pop_number();
    m_stroke = from_cmyk(c, m, y, k);
    m_strokeSpace = ColorSpace::Cmyk{};
}

// The colour spaces whose colours convert_color gives as the file says: device,
// calibrated (as device), Lab, ICC-based (through the profile, or as the device space of as
// many components when the profile cannot be used) and Pattern. Indexed, Separation and
// DeviceN colours (their palettes and tint transforms are not read) and unknown spaces
// are not.
bool interpreter::colors_drawn(const ColorSpace& space)
{
    // An ICC-based space with another component count, such as 2, is refused because icc_color has
    // no device space to fall back on and would give black. The kind test must come before
    // std::get, which throws on any other alternative.
    return space.kind() != ColorSpace::Kind::Indexed && space.kind() != ColorSpace::Kind::Unsupported &&
           !(space.kind() == ColorSpace::Kind::IccBased && std::get<ColorSpace::IccBased>(space.value()).n != 1 &&
             std::get<ColorSpace::IccBased>(space.value()).n != 3 && std::get<ColorSpace::IccBased>(space.value()).n != 4);
}

void Interpreter::op_space_fill()
{
    // A missing or mistyped operand resolves as an empty name: unsupported.
    m_fillSpace = resolve_color_space(pop_name().value_or(Bytes{}));
    // Only an unknown space sets the status flag. Indexed, Separation and DeviceN spaces are known
    // but still reported as not drawn faithfully by the check below.
    if (m_fillSpace.kind() == ColorSpace::Kind::Unsupported)
        m_status.color_unsupported = 1;
    if (!interpreter::colors_drawn(m_fillSpace))
        note_unsupported_drawing();
}

void Interpreter::op_space_stroke()
{
    m_strokeSpace = resolve_color_space(pop_name().value_or(Bytes{}));
    if (m_strokeSpace.kind() == ColorSpace::Kind::Unsupported)
        m_status.color_unsupported = 1;
    if (!interpreter::colors_drawn(m_strokeSpace))
        note_unsupported_drawing();
}

void Interpreter::op_color_fill()
{
    set_color_from_components(true);
}

void Interpreter::op_color_stroke()
{
    set_color_from_components(false);
}

// Shared by fill and stroke: takes the optional pattern name, then the trailing numbers, and
// converts them in the current space of the chosen side.
void Interpreter::set_color_from_components(bool fill)
{
    // A pattern name comes last, after the components of an uncoloured pattern's colour,
    // so it is taken first and the numbers below it are the components.
    std::optional<Bytes> name;
    if (!m_operands.empty() && m_operands.back().kind() == Token::Kind::Name)
        name = pop_name();
    const auto is_number = [](const Token& t) {
        return t.kind() == Token::Kind::Integer || t.kind() == Token::Kind::Real;
    };
    // Walks back over the unbroken run of numbers at the end of the operands. Anything before that
    // run stays on the stack, and an empty run leaves no components.
    auto first = m_operands.end();
    while (first != m_operands.begin() && is_number(*(first - 1)))
        --first;
    std::vector<double> components;
    components.reserve(static_cast<std::size_t>(m_operands.end() - first));
    for (auto it = first; it != m_operands.end(); ++it) {
        if (const auto* i = std::get_if<std::int64_t>(&it->value()))
            components.push_back(static_cast<double>(*i));
        else
            components.push_back(std::get<double>(it->value()));
    }
    m_operands.erase(first, m_operands.end());

    const ColorSpace& space = fill ? m_fillSpace : m_strokeSpace;
    Paint& color = fill ? m_fill : m_stroke;
    if (!interpreter::colors_drawn(space))
        note_unsupported_drawing();
    if (space.kind() == ColorSpace::Kind::Pattern) {
        // Without a name operand, the pattern chosen earlier stays selected.
        if (name)
            (fill ? m_fillPattern : m_strokePattern) = std::move(*name);
        // The components are read as RGB: one number is a grey, three are a colour, and any other
        // count, including none, gives black.
        const Paint converted = interpreter::convert_color(components, ColorSpace::Rgb{}).value_or(kBlack);
        if (fill) {
            m_patternColor = converted;
            // The converted colour is kept apart for uncoloured tiling cells, while m_fill turns
            // black because that is what paint_path fills with when the pattern cannot be found.
            m_fill = kBlack;
        } else {
            // Strokes are never painted with a pattern, so the converted colour itself becomes the
            // stroke paint.
            m_stroke = converted;
        }
        return;
    }
    if (const std::optional<Paint> converted = interpreter::convert_color(components, space)) {
        color = *converted;
    } else {
        color = kBlack;
        m_status.color_unsupported = 1;
    }
}

}  // namespace quarnel
