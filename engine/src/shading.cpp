/*
 * Turns a shading dictionary into an axial, radial or mesh record and answers colour queries about
 * the result. parse_shading first settles what the kinds share, the extend flags and the
 * function's two end colours, and returns nothing before touching geometry when the colours cannot
 * be had. Axial and radial records carry the end colours and exponent along for color_at to blend
 * later; a mesh has its corner colours worked out while it is read and keeps no end colours. The
 * triangle budget travels by reference into the mesh readers, so meshes parsed with the same
 * counter share it.
 */
#include "shading.h"

#include "xref.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarnel::shading {

namespace {

// The end colours of the shading's function, or absent when the function cannot give
// them (a sampled or calculator function, a stitching function without Functions).
struct EndColors {
    // Neither is empty once read_end_colors returns, but their lengths may differ, since the two
    // sides are read and defaulted separately.
    std::vector<float> c0, c1;
    float exponent = 1;  // N of an exponential function (of a single stitched part)
};

// A function given by reference, with a stream's data left undecoded: only its keys are
// read here, and a sampled function's samples can inflate to hundreds of megabytes.
PdfObject function_keys(const PdfObject& value, const XrefTable& xref, ByteView file)
{
    // A reference that cannot be resolved becomes null: parse_shading then refuses the shading,
    // while a stitched part only loses its colours to the defaults.
    if (const ObjRef* ref = value.as_reference())
        return xref.resolve_keys(file, ref->number, [](std::string_view) { return true; }).value_or(PdfObject::null());
    return value.clone();
}

std::optional<EndColors> read_end_colors(const PdfDict& function, const XrefTable& xref, ByteView file)
{
    EndColors ends;
    const PdfObject* type = function.get("FunctionType");
    const std::int64_t* typeNumber = type ? type->as_integer() : nullptr;
    // Stitching keeps just the outer ends, C0 of the first part and C1 of the last: parts running
    // red to green and green to blue become one ramp from red to blue. An empty Functions array is
    // accepted and gets the defaults.
    if (typeNumber && *typeNumber == 3) {
        const PdfObject* functions = function.get("Functions");
        const PdfObject::Array* parts = functions ? functions->as_array() : nullptr;
        if (!parts)
            return std::nullopt;
        if (!parts->empty()) {
            // Only a plain dictionary carries usable C0 and C1; a stream (a sampled or
            // calculator function) falls back to the defaults.
            const PdfObject first = function_keys(parts->front(), xref, file);
            const PdfObject last = function_keys(parts->back(), xref, file);
            if (const PdfDict* d = first.as_dict())
                ends.c0 = read_floats(d->get("C0"));
            if (const PdfDict* d = last.as_dict())
                ends.c1 = read_floats(d->get("C1"));
            // N bends the whole ramp, so it is taken only when a single part covers all of it.
            // Zero, negative or NaN values, and those from 1e6 up, leave the exponent at 1.
            if (const PdfDict* d = first.as_dict(); d && parts->size() == 1)
                if (const auto n = d->get("N") ? d->get("N")->as_number() : std::nullopt; n && *n > 0 && *n < 1e6)
                    ends.exponent = narrow_to_float(*n);
        }
    } else if (typeNumber && *typeNumber != 2) {
        return std::nullopt;
    } else {
        // A FunctionType that is missing or not an integer is read as exponential too.
        ends.c0 = read_floats(function.get("C0"));
        ends.c1 = read_floats(function.get("C1"));
        if (const auto n = function.get("N") ? function.get("N")->as_number() : std::nullopt; n && *n > 0 && *n < 1e6)
            ends.exponent = narrow_to_float(*n);
    }
    // A three-number C1 without C0 leaves lengths 1 and 3, which lerp_color paints as a gray
    // running from 0 to C1's first number.
    if (ends.c0.empty())
        ends.c0 = default_c0();
    if (ends.c1.empty())
        ends.c1 = default_c1();
    return ends;
}

std::uint8_t extend_flag(const PdfObject::Array& extend, std::size_t index)
{
    // An Extend of [true] gives a start flag of 1 and an end flag of 0.
    if (index >= extend.size())
        return 0;
    const bool* flag = extend[index].as_bool();
    return flag && *flag ? 1 : 0;
}

// The colour rule on already interpolated components.
Paint color_of(std::span<const float> c)
{
    switch (c.size()) {
    case 1:
        return {c[0], c[0], c[0], 1};
    case 3:
        return {c[0], c[1], c[2], 1};
    case 4:
        // CMYK (0.2, 0, 0, 0.5) gives red 0.8 × 0.5 = 0.4, and green and blue 0.5.
        return {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3]), 1};
    default:
        return {0, 0, 0, 1};
    }
}

}  // namespace

float narrow_to_float(double value)
{
    // A double beyond the float range converts with undefined behaviour; rounding to
    // infinity is what the hardware would give.
    constexpr double kMax = std::numeric_limits<float>::max();
    // NaN fails both comparisons and goes through the cast as NaN.
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::optional<Shading> parse_shading(const PdfDict& dict, ByteView data, const XrefTable& xref, ByteView file)
{
    // This count lives for one call, so shadings parsed through this overload do not draw on a
    // common budget.
    std::uint64_t triangles = kMaxPageTriangles;
    return parse_shading(dict, data, xref, file, triangles);
}

std::optional<Shading> parse_shading(const PdfDict& dict, ByteView data, const XrefTable& xref, ByteView file,
                                     std::uint64_t& triangles)
{
    if (dict.empty())
        return std::nullopt;
    const PdfObject* typeObject = dict.get("ShadingType");
    const std::int64_t* type = typeObject ? typeObject->as_integer() : nullptr;
    if (!type)
        return std::nullopt;

    std::uint8_t extendStart = 0;
    std::uint8_t extendEnd = 0;
    if (const PdfObject* extend = dict.get("Extend"); extend && extend->as_array()) {
        extendStart = extend_flag(*extend->as_array(), 0);
        extendEnd = extend_flag(*extend->as_array(), 1);
    }

    const PdfObject* functionEntry = dict.get("Function");
    if (!functionEntry)
        return std::nullopt;
    // Must stay alive until read_end_colors returns, because functionDict points into it.
    const PdfObject function = function_keys(*functionEntry, xref, file);
    const PdfDict* functionDict = function.as_dict();
    if (const PdfStream* stream = function.as_stream())
        functionDict = &stream->dict;
    if (!functionDict)
        return std::nullopt;
    auto ends = read_end_colors(*functionDict, xref, file);
    if (!ends)
        return std::nullopt;

    switch (*type) {
    case 2: {
        const auto coords = read_coords(dict);
        if (!coords || coords->size() < 4)
            return std::nullopt;
        const auto& c = *coords;
        return Shading(Shading::Axial{std::move(ends->c0), std::move(ends->c1), c[0], c[1], c[2], c[3],
                                      extendStart, extendEnd, ends->exponent});
    }
    case 3: {
        const auto coords = read_coords(dict);
        if (!coords || coords->size() < 6)
            return std::nullopt;
        const auto& c = *coords;
        return Shading(Shading::Radial{std::move(ends->c0), std::move(ends->c1), c[0], c[1], c[2], c[3], c[4],
                                       c[5], extendStart, extendEnd, ends->exponent});
    }
    case 4:
    case 5:
    case 6:
    case 7: {
        // The readers turn the end colours into corner colours at once, so ends is only lent to
        // them here, not moved into the record as above.
        const auto params = read_mesh_params(dict);
        if (!params)
            return std::nullopt;
        Shading::Mesh mesh;
        mesh.component_count = static_cast<std::uint8_t>(params->component_count);
        // Free-form triangle meshes (type 4) are not assembled: they give no triangles.
        if (*type == 5)
            mesh.triangles = read_lattice(data, dict, *params, ends->c0, ends->c1, triangles);
        else if (*type == 6 || *type == 7)
            mesh.triangles = read_patches(data, *params, *type == 6 ? 12 : 16, ends->c0, ends->c1, triangles);
        return Shading(std::move(mesh));
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<double>> read_coords(const PdfDict& dict)
{
    const PdfObject* coords = dict.get("Coords");
    if (!coords || !coords->as_array())
        return std::nullopt;
    std::vector<double> numbers;
    // Elements that are not numbers are skipped and later ones move up, so [0 null 5 10 20] still
    // yields the four values an axial shading needs.
    for (const PdfObject& element : *coords->as_array()) {
        if (const auto number = element.as_number())
            numbers.push_back(*number);
    }
    return numbers;
}

std::vector<float> read_floats(const PdfObject* object)
{
    std::vector<float> numbers;
    if (!object)
        return numbers;
    if (const auto number = object->as_number()) {
        numbers.push_back(narrow_to_float(*number));
    } else if (const PdfObject::Array* array = object->as_array()) {
        for (const PdfObject& element : *array) {
            if (const auto n = element.as_number())
                numbers.push_back(narrow_to_float(*n));
        }
    }
    return numbers;
}

std::vector<float> default_c0()
{
    return {0.0f};
}

std::vector<float> default_c1()
{
    return {1.0f};
}

Paint lerp_color(std::span<const float> c0, std::span<const float> c1, float t)
{
    // Written so that NaN also lands on 0.
    t = t > 0 ? std::min(t, 1.0f) : 0.0f;
    // Taking the shorter length keeps the loop inside both spans, and the check on n keeps it
    // inside the four slots of c. With (0, 0, 0), (1, 0.5, 0) and t = 0.5 the result is (0.5,
    // 0.25, 0).
    const std::size_t n = std::min(c0.size(), c1.size());
    if (n != 1 && n != 3 && n != 4)
        return {0, 0, 0, 1};
    std::array<float, 4> c{};
    for (std::size_t k = 0; k < n; ++k)
        c[k] = c0[k] + t * (c1[k] - c0[k]);
    return color_of(std::span<const float>(c.data(), n));
}

Paint color_at(const Shading& shading, float t)
{
    // With N = 2, t = 0.5 takes the colour at 0.25. A t that is NaN or not above 0 skips pow,
    // which could turn a negative base into NaN, and is left for lerp_color to bring to 0.
    const auto along = [t](float exponent) { return exponent == 1 || !(t > 0) ? t : std::pow(std::min(t, 1.0f), exponent); };
    if (const auto* axial = std::get_if<Shading::Axial>(&shading.value()))
        return lerp_color(axial->c0, axial->c1, along(axial->exponent));
    if (const auto* radial = std::get_if<Shading::Radial>(&shading.value()))
        return lerp_color(radial->c0, radial->c1, along(radial->exponent));
    return {0, 0, 0, 1};
}

Paint mesh_color(std::span<const float> components, std::span<const float> c0, std::span<const float> c1)
{
    if (components.size() == 1)
        return lerp_color(c0, c1, components[0]);
    return color_of(components);
}

}  // namespace quarnel::shading
