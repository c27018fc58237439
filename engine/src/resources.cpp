#include "resources.h"

#include "font_cache.h"
#include "xref.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quarnel {

std::size_t ResourceNameHash::operator()(std::string_view name) const
{
    // Eight bytes at a time through the seeded mixer; the length goes in first, so that
    // names differing only in trailing zero bytes still differ.
    std::uint64_t h = mix_hash(seed ^ name.size());
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + i, 8);
        h = mix_hash(h ^ word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, name.data() + i, name.size() - i);
    return static_cast<std::size_t>(mix_hash(h ^ tail ^ seed));
}

namespace {

// A value stored in a byte: integers from the file beyond its range saturate.
std::uint8_t to_byte(std::int64_t value)
{
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

// A number: an Integer or a Real, never a reference.
std::optional<double> number_of(const PdfObject* object)
{
    return object ? object->as_number() : std::nullopt;
}

// The first count elements of an array when there are at least that many and all are
// numbers.
template <std::size_t Count>
std::optional<std::array<double, Count>> leading_numbers(const PdfObject* object)
{
    const PdfObject::Array* array = object ? object->as_array() : nullptr;
    if (!array || array->size() < Count)
        return std::nullopt;
    std::array<double, Count> numbers{};
    for (std::size_t i = 0; i < Count; ++i) {
        const auto n = (*array)[i].as_number();
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    return numbers;
}

// An element of an array as a number; past the end or not a number counts 0.
double number_or_zero(const PdfObject::Array& array, std::size_t index)
{
    return index < array.size() ? array[index].as_number().value_or(0.0) : 0.0;
}

Matrix matrix_of(const PdfDict& dict)
{
    if (const auto m = leading_numbers<6>(dict.get("Matrix")))
        return *m;
    return Matrix{1, 0, 0, 1, 0, 0};
}

// A shading resource, from a dictionary or a stream.
std::optional<Shading> shading_of(const PdfObject& object, const XrefTable& xref, ByteView file,
                                  std::uint64_t& triangles)
{
    if (const PdfDict* dict = object.as_dict())
        return shading::parse_shading(*dict, {}, xref, file, triangles);
    if (const PdfStream* stream = object.as_stream())
        return shading::parse_shading(stream->dict, stream->data, xref, file, triangles);
    return std::nullopt;
}

XObjectEntry xobject_of(const PdfObject& object)
{
    const PdfStream* stream = object.as_stream();
    if (!stream || stream->dict.empty())
        return XObjectEntry::Unsupported{};
    const PdfObject* subtype = stream->dict.get("Subtype");
    if (subtype && subtype->is_name("Form"))
        return XObjectEntry::Form{stream->dict.clone(), stream->data};
    if (subtype && subtype->is_name("Image"))
        return XObjectEntry::Image{stream->dict.clone(), stream->data};
    return XObjectEntry::Unsupported{};
}

std::optional<PatternEntry> pattern_of(const PdfObject& object, const XrefTable& xref, ByteView file,
                                       std::uint64_t& triangles)
{
    const PdfDict* dict = nullptr;
    Bytes content;
    if (const PdfStream* stream = object.as_stream()) {
        dict = &stream->dict;
        content = stream->data;
    } else {
        dict = object.as_dict();
    }
    if (!dict)
        return std::nullopt;

    const PdfObject* typeObject = dict->get("PatternType");
    const std::int64_t* type = typeObject ? typeObject->as_integer() : nullptr;
    if (type && *type == 2) {
        const PdfObject* shadingRef = dict->get("Shading");
        if (!shadingRef)
            return std::nullopt;
        auto shading = shading_of(xref.resolve_if_ref(file, *shadingRef), xref, file, triangles);
        if (!shading)
            return std::nullopt;
        return PatternEntry::Shading{std::move(*shading), matrix_of(*dict)};
    }
    if (type && *type != 1)
        return std::nullopt;

    PatternEntry::Tiling tiling;
    tiling.content = std::move(content);
    if (const PdfObject* paintType = dict->get("PaintType"); paintType && paintType->as_integer())
        tiling.paint_type = to_byte(*paintType->as_integer());
    tiling.x_step = number_of(dict->get("XStep")).value_or(1.0);
    tiling.y_step = number_of(dict->get("YStep")).value_or(1.0);
    if (const auto bbox = leading_numbers<4>(dict->get("BBox")))
        tiling.bbox = *bbox;
    tiling.matrix = matrix_of(*dict);
    if (const PdfObject* own = dict->get("Resources")) {
        PdfObject resolved = xref.resolve_if_ref(file, *own);
        if (PdfDict* ownDict = std::get_if<PdfDict>(&resolved.value()))
            tiling.resources = std::move(*ownDict);
    }
    return tiling;
}

// An ExtGState's /SMask: a non-empty dictionary whose /G is a stream with content.
std::optional<SoftMask> soft_mask_of(const PdfObject& smask, const XrefTable& xref, ByteView file)
{
    const PdfDict* dict = smask.as_dict();
    if (!dict || dict->empty())
        return std::nullopt;
    SoftMask mask;
    const PdfObject* subtype = dict->get("S");
    mask.luminosity = subtype && subtype->is_name("Luminosity") ? 1 : 0;

    const PdfObject* groupRef = dict->get("G");
    if (!groupRef)
        return std::nullopt;
    PdfObject groupObject = xref.resolve_if_ref(file, *groupRef);
    PdfStream* group = std::get_if<PdfStream>(&groupObject.value());
    if (!group || group->data.empty())
        return std::nullopt;

    if (!group->dict.empty()) {
        if (const PdfObject* bboxObject = group->dict.get("BBox")) {
            if (const PdfObject::Array* bbox = bboxObject->as_array()) {
                mask.width = std::abs(number_or_zero(*bbox, 2) - number_or_zero(*bbox, 0));
                mask.height = std::abs(number_or_zero(*bbox, 3) - number_or_zero(*bbox, 1));
            }
        }
    }
    if (const PdfObject* bcObject = dict->get("BC")) {
        if (const PdfObject::Array* bc = bcObject->as_array()) {
            for (std::size_t i = 0; i < 3; ++i)
                mask.backdrop[i] = shading::narrow_to_float(number_or_zero(*bc, i));
        }
    }
    mask.group = std::make_shared<const Bytes>(std::move(group->data));
    return mask;
}

ExtGStateEntry ext_gstate_of(const PdfDict& dict, const XrefTable& xref, ByteView file)
{
    ExtGStateEntry entry;
    if (const auto ca = number_of(dict.get("ca")))
        entry.fill_alpha = shading::narrow_to_float(*ca);
    if (const auto ca = number_of(dict.get("CA")))
        entry.stroke_alpha = shading::narrow_to_float(*ca);
    if (const PdfObject* bm = dict.get("BM"); bm && bm->as_name())
        entry.blend_mode = static_cast<std::uint8_t>(Resources::blend_mode_from_name(*bm->as_name()));
    if (const PdfObject* smask = dict.get("SMask"))
        entry.soft_mask = soft_mask_of(xref.resolve_if_ref(file, *smask), xref, file);
    return entry;
}

// The resolved dictionary under key in the resource dictionary, or absent: the sections
// that find none are skipped.
std::optional<PdfDict> section_dict(const PdfDict& resourceDict, std::string_view key, const XrefTable& xref,
                                    ByteView file)
{
    const PdfObject* value = resourceDict.get(key);
    if (!value)
        return std::nullopt;
    PdfObject resolved = xref.resolve_if_ref(file, *value);
    if (PdfDict* dict = std::get_if<PdfDict>(&resolved.value()))
        return std::move(*dict);
    return std::nullopt;
}

// Runs build on every entry's resolved value and inserts what it yields.
template <typename Entry, typename Build>
void load_section(const PdfDict& resourceDict, std::string_view key, const XrefTable& xref, ByteView file,
                  ResourceMap<Entry>& map, Build build)
{
    const auto section = section_dict(resourceDict, key, xref, file);
    if (!section)
        return;
    for (const auto& [name, value] : *section) {
        std::optional<Entry> entry = build(xref.resolve_if_ref(file, value));
        if (entry)
            map.insert_or_assign(name, std::move(*entry));
    }
}

}  // namespace

Resources Resources::load(const PdfDict& page, const XrefTable& xref, ByteView file, FontCache& fonts)
{
    Resources resources;
    const PdfObject* value = page.get("Resources");
    if (!value)
        return resources;
    const PdfObject resolved = xref.resolve_if_ref(file, *value);
    const PdfDict* dict = resolved.as_dict();
    if (!dict || dict->empty())
        return resources;

    // Fonts first: they are the only section with an effect beyond this Resources.
    resources::load_fonts(*dict, xref, file, fonts, resources.fonts);
    load_section(*dict, "XObject", xref, file, resources.xobjects,
                 [](const PdfObject& o) -> std::optional<XObjectEntry> { return xobject_of(o); });
    // The page's meshes share one count of triangles.
    std::uint64_t triangles = shading::kMaxPageTriangles;
    load_section(*dict, "Shading", xref, file, resources.shadings,
                 [&](const PdfObject& o) { return shading_of(o, xref, file, triangles); });
    load_section(*dict, "Pattern", xref, file, resources.patterns,
                 [&](const PdfObject& o) { return pattern_of(o, xref, file, triangles); });
    load_section(*dict, "ExtGState", xref, file, resources.ext_gstates,
                 [&](const PdfObject& o) -> std::optional<ExtGStateEntry> {
                     if (const PdfDict* d = o.as_dict())
                         return ext_gstate_of(*d, xref, file);
                     if (const PdfStream* s = o.as_stream())
                         return ext_gstate_of(s->dict, xref, file);
                     return std::nullopt;
                 });
    resources::load_color_spaces(*dict, xref, file, resources.color_spaces);
    return resources;
}

BlendMode Resources::blend_mode_from_name(std::string_view name)
{
    static constexpr std::pair<std::string_view, BlendMode> kModes[] = {
        {"Multiply", BlendMode::Multiply},     {"Screen", BlendMode::Screen},
        {"Overlay", BlendMode::Overlay},       {"Darken", BlendMode::Darken},
        {"Lighten", BlendMode::Lighten},       {"ColorDodge", BlendMode::ColorDodge},
        {"ColorBurn", BlendMode::ColorBurn},   {"HardLight", BlendMode::HardLight},
        {"SoftLight", BlendMode::SoftLight},   {"Difference", BlendMode::Difference},
        {"Exclusion", BlendMode::Exclusion},
    };
    for (const auto& [text, mode] : kModes) {
        if (name == text)
            return mode;
    }
    // Normal, Compatible, the non-separable modes and anything unknown.
    return BlendMode::Normal;
}

Resources Resources::clone() const
{
    // Fresh maps (with fresh seeds), filled entry by entry through each entry's own copy.
    Resources copy;
    for (const auto& [name, entry] : fonts)
        copy.fonts.emplace(name, entry);
    for (const auto& [name, entry] : xobjects)
        copy.xobjects.emplace(name, entry.clone());
    for (const auto& [name, entry] : shadings)
        copy.shadings.emplace(name, entry.clone());
    for (const auto& [name, entry] : color_spaces)
        copy.color_spaces.emplace(name, entry);
    for (const auto& [name, entry] : ext_gstates)
        copy.ext_gstates.emplace(name, entry.clone());
    for (const auto& [name, entry] : patterns)
        copy.patterns.emplace(name, entry.clone());
    return copy;
}

bool Resources::empty() const
{
    return fonts.empty() && xobjects.empty() && shadings.empty() && color_spaces.empty() && ext_gstates.empty() &&
           patterns.empty();
}

bool Resources::operator==(const Resources& other) const
{
    return same_entries(fonts, other.fonts) && same_entries(xobjects, other.xobjects) &&
           same_entries(shadings, other.shadings) && same_entries(color_spaces, other.color_spaces) &&
           same_entries(ext_gstates, other.ext_gstates) && same_entries(patterns, other.patterns);
}

XObjectEntry XObjectEntry::clone() const
{
    return *this;  // dictionary and bytes are values
}

std::optional<BlendMode> ExtGStateEntry::blend() const
{
    if (blend_mode > static_cast<std::uint8_t>(BlendMode::Exclusion))
        return std::nullopt;
    return static_cast<BlendMode>(blend_mode);
}

ExtGStateEntry ExtGStateEntry::clone() const
{
    ExtGStateEntry copy = *this;
    if (soft_mask)
        copy.soft_mask = soft_mask->clone();
    return copy;
}

PatternEntry PatternEntry::clone() const
{
    return *this;  // content bytes, numbers, the own dictionary and the shading are values
}

}  // namespace quarnel
