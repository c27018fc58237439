#include "resources.h"

#include "font_cache.h"
#include "function.h"
#include "image_decoder.h"
#include "render_budget.h"
#include "xref.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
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

// Whether the engine draws a shading of that dictionary as the file says: an axial, radial
// or mesh shading (not a free-form triangle mesh) coloured by one exponential function, or
// stitched from one. Colours given in the mesh data, sampled functions and stitching of
// several parts (drawn from the end colours alone) are not.
// Whether an array (resolved) holds exactly these numbers, or is absent.
bool default_pairs(const PdfObject* entry, const ResourceResolver& r, std::initializer_list<double> expected)
{
    if (!entry)
        return true;
    const PdfObject value = r.resolve_if_ref(*entry);
    const PdfObject::Array* array = value.as_array();
    if (!array || array->size() != expected.size())
        return false;
    std::size_t i = 0;
    for (const double e : expected)
        if ((*array)[i++].as_number() != e)
            return false;
    return true;
}

// Whether the engine draws a shading of that dictionary as the file says: an axial, radial
// or mesh shading (not a free-form triangle mesh) coloured by one exponential function over
// [0 1] (its exponent drawn for axial and radial ones), or stitched from one, in a device,
// calibrated or ICC-based space of as many components as the function gives, without a
// BBox or Background. Colours given in the mesh data, sampled functions, stitching of
// several parts and other colour spaces are not.
bool shading_drawn_as_given(const PdfDict& dict, const ResourceResolver& r)
{
    const PdfObject* typeObject = dict.get("ShadingType");
    const std::int64_t* type = typeObject ? typeObject->as_integer() : nullptr;
    if (!type || *type < 2 || *type > 7 || *type == 4)
        return false;
    if (dict.get("BBox") || dict.get("Background") || !default_pairs(dict.get("Domain"), r, {0, 1}))
        return false;
    const PdfObject* entry = dict.get("Function");
    if (!entry)
        return false;
    const PdfObject function = r.resolve_dict_if_ref(*entry);
    const PdfDict* functionDict = function.as_dict();
    if (const PdfStream* stream = function.as_stream())
        functionDict = &stream->dict;
    if (!functionDict)
        return false;
    const PdfObject* functionType = functionDict->get("FunctionType");
    const std::int64_t* number = functionType ? functionType->as_integer() : nullptr;
    const PdfDict* exponential = functionDict;
    PdfObject part;
    if (number && *number == 3) {
        const PdfObject* parts = functionDict->get("Functions");
        if (!parts || !parts->as_array() || parts->as_array()->size() != 1 ||
            !default_pairs(functionDict->get("Encode"), r, {0, 1}))
            return false;
        part = r.resolve_dict_if_ref(parts->as_array()->front());
        exponential = part.as_dict();
        if (const PdfStream* stream = part.as_stream())
            exponential = &stream->dict;
        const PdfObject* partType = exponential ? exponential->get("FunctionType") : nullptr;
        if (!partType || !partType->as_integer() || *partType->as_integer() != 2)
            return false;
    } else if (!number || *number != 2) {
        return false;
    }
    if (!default_pairs(functionDict->get("Domain"), r, {0, 1}) || !default_pairs(exponential->get("Domain"), r, {0, 1}))
        return false;
    const PdfObject* n = exponential->get("N");
    const std::optional<double> exponent = n ? r.resolve_if_ref(*n).as_number() : 1.0;
    if (!exponent || !(*exponent > 0) || (*exponent != 1 && *type > 3))
        return false;
    // The colour space, and as many components as the function's ends give.
    const PdfObject* spaceEntry = dict.get("ColorSpace");
    if (!spaceEntry)
        return false;
    const ColorSpace space = Resources::color_space_from_object(r.resolve_if_ref(*spaceEntry), r);
    std::size_t components = 0;
    switch (space.kind()) {
    case ColorSpace::Kind::Gray:
        components = 1;
        break;
    case ColorSpace::Kind::Rgb:
        components = 3;
        break;
    case ColorSpace::Kind::Cmyk:
        components = 4;
        break;
    case ColorSpace::Kind::IccBased:
        components = std::get<ColorSpace::IccBased>(space.value()).n;
        break;
    default:
        return false;
    }
    const auto count = [&](std::string_view key) {
        const PdfObject* value = exponential->get(key);
        return value ? shading::read_floats(value).size() : 1;
    };
    return count("C0") == components && count("C1") == components;
}

// A shading resource, from a dictionary or a stream.
std::optional<Shading> shading_of(const PdfObject& object, const ResourceResolver& r, std::uint64_t& triangles)
{
    // A calculator function is not evaluated: the shading would not show its colours.
    const PdfDict* own = object.as_dict();
    if (const PdfStream* stream = object.as_stream())
        own = &stream->dict;
    if (const PdfObject* function = own ? own->get("Function") : nullptr; function && r.budget && r.holds_calculator(*function))
        r.mark_unsupported();
    if (own && r.budget && !shading_drawn_as_given(*own, r))
        r.mark_unsupported();
    if (const PdfDict* dict = object.as_dict())
        return shading::parse_shading(*dict, {}, r.xref, r.file, triangles);
    if (const PdfStream* stream = object.as_stream())
        return shading::parse_shading(stream->dict, stream->data, r.xref, r.file, triangles);
    return std::nullopt;
}

// The bytes an image's data inflates to, from its dictionary, for data behind a filter
// that can inflate it (Flate or LZW); none for other data, which is no larger than the
// file. A colour space whose component count is not read here counts four.
std::optional<std::uint64_t> declared_sample_bytes(const PdfDict& dict)
{
    const PdfObject* filter = dict.get("Filter");
    if (const PdfObject::Array* filters = filter ? filter->as_array() : nullptr)
        filter = filters->empty() ? nullptr : &(*filters)[0];
    if (!filter || !(filter->is_name("FlateDecode") || filter->is_name("Fl") || filter->is_name("LZWDecode") ||
                     filter->is_name("LZW")))
        return std::nullopt;
    const auto width = image_decoder::dimension(dict, "Width");
    const auto height = image_decoder::dimension(dict, "Height");
    if (!width || !height)
        return std::nullopt;
    std::uint64_t components = 4;
    std::uint64_t bits = 8;
    if (const PdfObject* bpc = dict.get("BitsPerComponent"); bpc && bpc->as_integer() && *bpc->as_integer() >= 1 &&
                                                              *bpc->as_integer() <= 16)
        bits = static_cast<std::uint64_t>(*bpc->as_integer());
    const PdfObject* mask = dict.get("ImageMask");
    const PdfObject* space = dict.get("ColorSpace");
    if (const PdfObject::Array* array = space ? space->as_array() : nullptr)
        space = array->empty() ? nullptr : &(*array)[0];
    if (mask && mask->as_bool() && *mask->as_bool()) {
        components = 1;
        bits = 1;
    } else if (space && (space->is_name("DeviceGray") || space->is_name("CalGray") || space->is_name("Indexed") ||
                         space->is_name("Separation"))) {
        components = 1;
    } else if (space && (space->is_name("DeviceRGB") || space->is_name("CalRGB") || space->is_name("Lab"))) {
        components = 3;
    }
    const std::uint64_t row = (numeric::saturating_mul(numeric::saturating_mul(std::uint64_t{*width}, components), bits) + 7) / 8;
    return std::min<std::uint64_t>(numeric::saturating_mul(row, *height), kMaxDecodedStreamSize);
}

// The most components a colour space's samples or palette entries can hold: a space read
// here by its family, one this does not know as many as a DeviceN space may name.
std::uint64_t most_components(const PdfObject* space)
{
    const PdfObject::Array* array = space ? space->as_array() : nullptr;
    const PdfObject* family = array ? (array->empty() ? nullptr : &(*array)[0]) : space;
    if (!family)
        return 3;  // no colour space: read as DeviceRGB
    if (family->is_name("DeviceGray") || family->is_name("CalGray") || family->is_name("Indexed") ||
        family->is_name("Separation") || family->is_name("G") || family->is_name("I"))
        return 1;
    if (family->is_name("DeviceRGB") || family->is_name("CalRGB") || family->is_name("Lab") || family->is_name("RGB"))
        return 3;
    if (family->is_name("DeviceCMYK") || family->is_name("CMYK"))
        return 4;
    if (family->is_name("ICCBased"))
        return 15;  // the most channels an ICC colour space has
    if (family->is_name("DeviceN") && array && array->size() > 1 && (*array)[1].as_array())
        return std::max<std::uint64_t>(1, (*array)[1].as_array()->size());
    return 32;
}

// The bytes of samples an image's data can hold for the decoder to read, from its
// dictionary; none when an image codec follows the general filters (its coded data has
// no size of its own) or the size is not given as numbers. Decoding stops there: an image
// of one pixel whose data inflate to 256 MiB makes four bytes.
std::optional<std::size_t> image_data_limit(const PdfDict& dict)
{
    const PdfObject* filter = dict.get("Filter");
    const auto codec = [](const PdfObject& f) { return f.as_name() && xref::is_image_codec(*f.as_name()); };
    if (const PdfObject::Array* filters = filter ? filter->as_array() : nullptr) {
        if (std::any_of(filters->begin(), filters->end(), codec))
            return std::nullopt;
    } else if (filter && codec(*filter)) {
        return std::nullopt;
    }
    const auto width = image_decoder::dimension(dict, "Width");
    const auto height = image_decoder::dimension(dict, "Height");
    if (!width || !height)
        return std::nullopt;
    std::uint64_t bits = 16;
    if (const PdfObject* bpc = dict.get("BitsPerComponent"); bpc && bpc->as_integer() && *bpc->as_integer() >= 1 &&
                                                              *bpc->as_integer() <= 16)
        bits = static_cast<std::uint64_t>(*bpc->as_integer());
    std::uint64_t components = most_components(dict.get("ColorSpace"));
    if (const PdfObject* mask = dict.get("ImageMask"); mask && mask->as_bool() && *mask->as_bool())
        components = 1;
    using numeric::saturating_mul;
    const std::uint64_t row = (saturating_mul(saturating_mul(std::uint64_t{*width}, components), bits) + 7) / 8;
    return static_cast<std::size_t>(std::min<std::uint64_t>(saturating_mul(row, *height), kMaxDecodedStreamSize));
}

// The bytes an Indexed space's lookup holds for its palette: (hival + 1) entries of the
// base's components.
std::size_t lookup_limit(const PdfObject::Array& indexed)
{
    std::int64_t hival = 255;
    if (const std::int64_t* h = indexed[2].as_integer())
        hival = std::clamp<std::int64_t>(*h, 0, 255);
    return static_cast<std::size_t>(hival + 1) * most_components(&indexed[1]);
}

// A colour-space value with what the image decoder reads of it resolved: the array's
// elements, an Indexed space's base (itself resolved) and its lookup (a stream becomes the
// string of its data), an ICCBased profile stream with its N and Alternate.
PdfObject resolve_color_space_value(const PdfObject& value, const ResourceResolver& r, int depth = 0)
{
    PdfObject resolved = r.resolve_if_ref(value);
    PdfObject::Array* array = std::get_if<PdfObject::Array>(&resolved.value());
    if (!array || array->empty() || depth > 2)
        return resolved;
    const bool indexed = r.resolve_if_ref((*array)[0]).is_name("Indexed") && array->size() >= 4;
    const bool icc = r.resolve_if_ref((*array)[0]).is_name("ICCBased") && array->size() >= 2;
    for (std::size_t i = 0; i < array->size(); ++i) {
        PdfObject& element = (*array)[i];
        const ObjRef* ref = element.as_reference();
        // A lookup and a profile are decoded only as far as they are read.
        if (ref && indexed && i == 3)
            element = r.resolve(ref->number, lookup_limit(*array)).value_or(PdfObject::null());
        else if (ref && icc && i == 1)
            element = r.resolve_icc_profile(ref->number).value_or(PdfObject::null());
        else
            element = r.resolve_if_ref(element);
    }
    if (indexed) {
        (*array)[1] = resolve_color_space_value((*array)[1], r, depth + 1);
        if (PdfStream* lookup = std::get_if<PdfStream>(&(*array)[3].value()))
            (*array)[3] = PdfObject::string(std::move(lookup->data));
    } else if (icc) {
        if (PdfStream* profile = std::get_if<PdfStream>(&(*array)[1].value())) {
            for (const std::string_view key : {"N", "Alternate"}) {
                if (const PdfObject* entry = profile->dict.get(key))
                    profile->dict.set(std::string(key), key == "N" ? r.resolve_if_ref(*entry)
                                                                   : resolve_color_space_value(*entry, r, depth + 1));
            }
        }
    }
    return resolved;
}

// An image dictionary with what decoding reads resolved (the decoder itself resolves
// nothing): sizes, depth, mask flag, Decode, filters and their parameters, the colour space
// in full. Masks and the optional-content entry keep their references.
void resolve_image_dict(PdfDict& dict, const ResourceResolver& r)
{
    for (const std::string_view key : {"Width", "Height", "BitsPerComponent", "ImageMask", "Decode", "Filter",
                                       "DecodeParms", "SMaskInData", "Interpolate"}) {
        const PdfObject* value = dict.get(key);
        if (!value)
            continue;
        PdfObject resolved = r.resolve_if_ref(*value);
        if (PdfObject::Array* array = std::get_if<PdfObject::Array>(&resolved.value()))
            for (PdfObject& element : *array)
                element = r.resolve_if_ref(element);
        if (PdfDict* parms = std::get_if<PdfDict>(&resolved.value()))
            for (const std::string_view parm : {"K", "Columns", "Rows", "BlackIs1", "EncodedByteAlign", "EndOfBlock"})
                if (const PdfObject* entry = parms->get(parm); entry && entry->as_reference())
                    parms->set(std::string(parm), r.resolve_if_ref(*entry));
        if (PdfObject::Array* array = std::get_if<PdfObject::Array>(&resolved.value()))
            for (PdfObject& element : *array)
                if (PdfDict* parms = std::get_if<PdfDict>(&element.value()))
                    for (const std::string_view parm : {"K", "Columns", "Rows", "BlackIs1"})
                        if (const PdfObject* entry = parms->get(parm); entry && entry->as_reference())
                            parms->set(std::string(parm), r.resolve_if_ref(*entry));
        dict.set(std::string(key), std::move(resolved));
    }
    if (const PdfObject* space = dict.get("ColorSpace"))
        dict.set("ColorSpace", resolve_color_space_value(*space, r));
}

// The entry takes the stream's data rather than copying it: an image's samples can be a
// hundred megabytes.
XObjectEntry xobject_of(PdfObject&& object)
{
    PdfStream* stream = std::get_if<PdfStream>(&object.value());
    if (!stream || stream->dict.empty())
        return XObjectEntry::Unsupported{};
    const PdfObject* subtype = stream->dict.get("Subtype");
    if (subtype && subtype->is_name("Form"))
        return XObjectEntry::Form{std::move(stream->dict), std::move(stream->data)};
    if (subtype && subtype->is_name("Image"))
        return XObjectEntry::Image{std::move(stream->dict), std::move(stream->data)};
    return XObjectEntry::Unsupported{};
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

XObjectEntry with_image_resolved(XObjectEntry entry, const ResourceResolver& r)
{
    if (auto* image = std::get_if<XObjectEntry::Image>(&entry.value()))
        resolve_image_dict(image->dict, r);
    return entry;
}

std::optional<PatternEntry> pattern_of(const PdfObject& object, const ResourceResolver& r, std::uint64_t& triangles)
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
        auto shading = shading_of(r.resolve_if_ref(*shadingRef), r, triangles);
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
        PdfObject resolved = r.resolve_if_ref(*own);
        if (PdfDict* ownDict = std::get_if<PdfDict>(&resolved.value()))
            tiling.resources = std::move(*ownDict);
    }
    return tiling;
}

// An ExtGState's /SMask: a non-empty dictionary whose /G is a stream with content.
std::optional<SoftMask> soft_mask_of(const PdfObject& smask, const ResourceResolver& r)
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
    PdfObject groupObject = r.resolve_content(*groupRef);
    PdfStream* group = std::get_if<PdfStream>(&groupObject.value());
    if (!group || group->data.empty())
        return std::nullopt;
    // The group is drawn without resources: one that names any does not draw whole. It is
    // drawn in the space the mask is set in, without a Matrix of its own; a luminosity
    // mask's backdrop is black and its values are taken as they are (no transfer function).
    if (const PdfObject* own = group->dict.get("Resources"); own && !(own->as_dict() && own->as_dict()->empty()))
        r.mark_unsupported();
    if (const auto matrix = leading_numbers<6>(group->dict.get("Matrix")); matrix && *matrix != Matrix{1, 0, 0, 1, 0, 0})
        r.mark_unsupported();
    if (const PdfObject* transfer = dict->get("TR"); transfer && !r.resolve_if_ref(*transfer).is_name("Identity"))
        r.mark_unsupported();
    if (const PdfObject* bc = dict->get("BC"); bc && mask.luminosity) {
        const PdfObject colour = r.resolve_if_ref(*bc);
        if (const PdfObject::Array* values = colour.as_array())
            for (const PdfObject& v : *values)
                if (v.as_number().value_or(0) != 0)
                    r.mark_unsupported();
    }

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

// Whether a dash array (resolved) has a length other than zero: such a line is dashed.
bool dash_array_dashed(const PdfObject& array)
{
    const PdfObject::Array* lengths = array.as_array();
    if (!lengths)
        return false;
    return std::any_of(lengths->begin(), lengths->end(), [](const PdfObject& l) { return l.as_number().value_or(0) != 0; });
}

// The ExtGState keys the engine draws as the file says: alphas, the separable blend modes
// the compositor gives as other readers do (blend_mode_drawn), soft masks, line width, cap,
// join and dash (a dash pattern is noted where a stroke uses it), and the keys whose effect
// only a printer sees (overprint, halftones, black generation, undercolour removal,
// flatness, smoothness, stroke adjustment, rendering intent) or that hold their default.
// Any other key, a transfer function other than the identity, alpha as shape and a font
// make the entry unsupported.
constexpr std::string_view kExtGStateKeysDrawn[] = {
    "Type", "ca", "CA", "BM", "SMask", "LW", "LC", "LJ", "D", "ML", "RI", "OP", "op", "OPM", "BG", "BG2",
    "UCR", "UCR2", "HT", "HTO", "FL", "SM", "SA", "TK", "AIS", "TR", "TR2", "UseBlackPtComp",
    "Length", "Filter", "DecodeParms"};  // an ExtGState written as a stream

ExtGStateEntry ext_gstate_of(const PdfDict& dict, const ResourceResolver& r)
{
    ExtGStateEntry entry;
    for (const auto& [key, value] : dict) {
        if (std::find(std::begin(kExtGStateKeysDrawn), std::end(kExtGStateKeysDrawn), key) ==
            std::end(kExtGStateKeysDrawn))
            entry.unsupported = true;
    }
    const auto number = [&](std::string_view key) -> std::optional<double> {
        const PdfObject* value = dict.get(key);
        return value ? r.resolve_if_ref(*value).as_number() : std::nullopt;
    };
    if (const auto ca = number("ca"))
        entry.fill_alpha = shading::narrow_to_float(*ca);
    if (const auto ca = number("CA"))
        entry.stroke_alpha = shading::narrow_to_float(*ca);
    if (const PdfObject* bm = dict.get("BM")) {
        // An array names modes in order of preference: the first one the engine knows.
        const PdfObject mode = r.resolve_if_ref(*bm);
        const std::string* name = mode.as_name();
        if (const PdfObject::Array* modes = mode.as_array(); modes && !modes->empty())
            name = modes->front().as_name();
        if (name) {
            entry.blend_mode = static_cast<std::uint8_t>(Resources::blend_mode_from_name(*name));
            if (entry.blend_mode == static_cast<std::uint8_t>(BlendMode::Normal) && *name != "Normal" &&
                *name != "Compatible")
                entry.unsupported = true;  // a non-separable mode, or an unknown one
        } else {
            entry.unsupported = true;
        }
    }
    if (const PdfObject* smask = dict.get("SMask"))
        entry.soft_mask = soft_mask_of(r.resolve_if_ref(*smask), r);
    if (const auto width = number("LW"))
        entry.line_width = *width;
    if (const auto cap = number("LC"))
        entry.line_cap = static_cast<std::uint8_t>(std::clamp(*cap, 0.0, 255.0));
    if (const auto join = number("LJ"))
        entry.line_join = static_cast<std::uint8_t>(std::clamp(*join, 0.0, 255.0));
    if (const PdfObject* dash = dict.get("D")) {
        // [[lengths] phase]
        const PdfObject pattern = r.resolve_if_ref(*dash);
        const PdfObject::Array* pair = pattern.as_array();
        entry.dashed = pair && !pair->empty() && dash_array_dashed(r.resolve_if_ref(pair->front()));
    }
    for (const std::string_view key : {"TR", "TR2"}) {
        if (const PdfObject* transfer = dict.get(key)) {
            const PdfObject function = r.resolve_if_ref(*transfer);
            if (!function.is_name("Identity") && !function.is_name("Default"))
                entry.unsupported = true;
        }
    }
    if (const PdfObject* ais = dict.get("AIS")) {
        const PdfObject value = r.resolve_if_ref(*ais);
        if (value.as_bool() && *value.as_bool())
            entry.unsupported = true;
    }
    return entry;
}

// The resolved dictionary under key in the resource dictionary, or an empty one.
PdfDict section_dict(const PdfDict& resourceDict, std::string_view key, const ResourceResolver& r)
{
    const PdfObject* value = resourceDict.get(key);
    if (!value)
        return {};
    PdfObject resolved = r.resolve_if_ref(*value);
    if (PdfDict* dict = std::get_if<PdfDict>(&resolved.value()))
        return std::move(*dict);
    return {};
}

// Every stream's dictionary keys, for a look at an object without decoding its data.
bool any_key(std::string_view)
{
    return true;
}

}  // namespace

bool BudgetDecodeGate::take(std::uint64_t bytes)
{
    if (!m_refused && m_budget.charge(RenderBudget::Kind::ResourceBytes, bytes))
        return true;
    m_refused = true;
    m_budget.exhaust(RenderBudget::Kind::ResourceBytes);
    return false;
}

void BudgetDecodeGate::give(std::uint64_t bytes)
{
    m_budget.refund(RenderBudget::Kind::ResourceBytes, bytes);
    // What a refused decode gives back returns to the document's gate; the share stays
    // spent.
    if (m_refused)
        m_budget.exhaust(RenderBudget::Kind::ResourceBytes);
}

std::optional<PdfObject> ResourceResolver::resolve(std::uint32_t number, std::size_t limit) const
{
    if (!budget)
        return xref.resolve(file, number, limit);
    if (budget->spent(RenderBudget::Kind::ResourceBytes)) {
        // Only what needs no decoding is still read.
        std::optional<PdfObject> peek = xref.resolve_keys(file, number, any_key);
        if (!peek || peek->as_stream()) {
            budget->mark_incomplete();
            return std::nullopt;
        }
        return peek;
    }
    BudgetDecodeGate gate(*budget);
    const xref::ScopedDecodeGate scope(&gate);
    return xref.resolve(file, number, limit);
}

bool ResourceResolver::holds_calculator(const PdfObject& function) const
{
    std::vector<std::uint32_t> seen;
    std::size_t steps = 0;
    const auto walk = [&](const auto& self, const PdfObject& object, int depth) -> bool {
        // As deep as stitching functions nest, and at most a few thousand objects a look.
        if (depth > function::kMaxStitchingDepth || ++steps > 4096)
            return false;
        std::optional<PdfObject> resolved;
        const PdfObject* value = &object;
        if (const ObjRef* ref = object.as_reference()) {
            if (std::find(seen.begin(), seen.end(), ref->number) != seen.end())
                return false;
            seen.push_back(ref->number);
            resolved = xref.resolve_keys(file, ref->number, any_key);
            if (!resolved)
                return false;
            value = &*resolved;
        }
        if (const PdfObject::Array* array = value->as_array()) {
            return std::any_of(array->begin(), array->end(),
                               [&](const PdfObject& element) { return self(self, element, depth + 1); });
        }
        const PdfDict* dict = value->as_dict();
        if (const PdfStream* stream = value->as_stream())
            dict = &stream->dict;
        if (!dict)
            return false;
        const PdfObject* type = dict->get("FunctionType");
        const std::int64_t* number = type ? type->as_integer() : nullptr;
        if (number && *number == 4)
            return true;
        const PdfObject* parts = number && *number == 3 ? dict->get("Functions") : nullptr;
        return parts && self(self, *parts, depth + 1);
    };
    return walk(walk, function, 0);
}

void ResourceResolver::mark_unsupported() const
{
    if (budget)
        budget->mark_incomplete(RenderBudget::Unsupported);
}

std::optional<PdfObject> ResourceResolver::resolve_reserved(std::uint32_t number, std::uint64_t reserve,
                                                            std::size_t limit) const
{
    const xref::InflateSizeHint hint(static_cast<std::size_t>(std::min<std::uint64_t>(reserve, limit)));
    return resolve(number, limit);
}

std::optional<PdfObject> ResourceResolver::resolve_icc_profile(std::uint32_t number) const
{
    // The header's first four bytes give the profile's size, big-endian.
    std::optional<PdfObject> head = resolve(number, 4);
    const PdfStream* stream = head ? head->as_stream() : nullptr;
    if (!stream || stream->data.size() < 4)
        return head;
    const Bytes& d = stream->data;
    const std::size_t declared = std::size_t{d[0]} << 24 | std::size_t{d[1]} << 16 | std::size_t{d[2]} << 8 | d[3];
    // Little CMS reads no less than the 128-byte header.
    return resolve(number, std::max<std::size_t>(declared, 128));
}

PdfObject ResourceResolver::resolve_if_ref(const PdfObject& object) const
{
    if (const ObjRef* ref = object.as_reference())
        return resolve(ref->number).value_or(PdfObject::null());
    return object.clone();
}

PdfObject ResourceResolver::resolve_dict_if_ref(const PdfObject& object) const
{
    if (const ObjRef* ref = object.as_reference())
        return xref.resolve_keys(file, ref->number, any_key).value_or(PdfObject::null());
    return object.clone();
}

PdfObject ResourceResolver::resolve_content(const PdfObject& object) const
{
    const ObjRef* ref = object.as_reference();
    if (!ref)
        return object.clone();
    std::size_t limit = kMaxDecodedStreamSize;
    if (budget)
        limit = static_cast<std::size_t>(
            std::min<std::uint64_t>(numeric::saturating_add(budget->left(RenderBudget::Kind::Content), 1), limit));
    return resolve(ref->number, limit).value_or(PdfObject::null());
}

// What reading on first use needs: the sections' dictionaries, where the objects come
// from, and what was read already. Shared by the copies of one Resources.
struct Resources::Source {
    Source(ResourceResolver r, FontRegistry* f, bool i) : resolver(r), fonts(f), images(i) {}
    ResourceResolver resolver;
    FontRegistry* fonts = nullptr;
    bool images = true;
    std::array<PdfDict, kSections> sections;
    // Per section: the name an object number was first read under, and the names whose
    // entry could not be built (they are not tried again).
    std::array<std::unordered_map<std::uint32_t, std::string, SeededHash>, kSections> first_name;
    std::array<ResourceMap<bool>, kSections> failed;
    // The page's meshes share one count of triangles.
    std::uint64_t triangles = shading::kMaxPageTriangles;
    // The page's marked-content properties, and the document's optional-content state:
    // the groups switched off (by object number), read on first use.
    PdfDict properties;
    const PdfDict* catalog = nullptr;
    std::optional<std::unordered_map<std::uint32_t, bool, SeededHash>> groupsOff;
    bool baseOff = false;
    // What optional content given by reference came to, by object number: a page of a
    // million marked-content sequences resolves each group once.
    std::unordered_map<std::uint32_t, Visibility, SeededHash> visibility;
};

namespace {

// Forms and tiling patterns know the object they were read from, so that the interpreter
// tells one met again from another of the same name.
template <typename Entry>
void set_object_number(Entry&, std::uint32_t)
{
}

void set_object_number(XObjectEntry& entry, std::uint32_t number)
{
    if (auto* form = std::get_if<XObjectEntry::Form>(&entry.value()))
        form->object = number;
}

void set_object_number(PatternEntry& entry, std::uint32_t number)
{
    if (auto* tiling = std::get_if<PatternEntry::Tiling>(&entry.value()))
        tiling->object = number;
}

}  // namespace

template <typename Entry, typename Build>
const Entry* Resources::lookup(Section section, ResourceMap<Entry>& map, std::string_view name, Build&& build) const
{
    if (const auto it = map.find(name); it != map.end())
        return &it->second;
    if (const auto alias = m_aliases[section].find(name); alias != m_aliases[section].end()) {
        if (const auto it = map.find(alias->second); it != map.end())
            return &it->second;
    }
    if (!m_source)
        return nullptr;
    Source& source = *m_source;
    if (source.failed[section].count(name))
        return nullptr;
    const PdfObject* value = source.sections[section].get(name);
    if (!value)
        return nullptr;
    const ObjRef* ref = value->as_reference();
    if (ref) {
        // Another name of the same object reads its entry: the object is decoded once.
        const auto first = source.first_name[section].find(ref->number);
        if (first != source.first_name[section].end()) {
            if (const auto it = map.find(first->second); it != map.end()) {
                m_aliases[section].insert_or_assign(std::string(name), first->second);
                return &it->second;
            }
        }
    }
    std::optional<Entry> entry = build(*value);
    if (!entry) {
        source.failed[section].insert_or_assign(std::string(name), true);
        return nullptr;
    }
    if (ref)
        set_object_number(*entry, ref->number);
    const auto it = map.insert_or_assign(std::string(name), std::move(*entry)).first;
    if (ref)
        source.first_name[section].insert_or_assign(ref->number, std::string(name));
    return &it->second;
}

const FontEntry* Resources::font(std::string_view name) const
{
    return lookup(kFont, fonts, name, [this](const PdfObject& value) -> std::optional<FontEntry> {
        return resources::load_font(m_source->resolver.resolve_if_ref(value), m_source->resolver, *m_source->fonts);
    });
}

const XObjectEntry* Resources::xobject(std::string_view name) const
{
    return lookup(kXObject, xobjects, name, [this](const PdfObject& value) -> std::optional<XObjectEntry> {
        const ResourceResolver& r = m_source->resolver;
        const ObjRef* ref = value.as_reference();
        if (!ref)
            return with_image_resolved(xobject_of(value), r);
        // A look at the dictionary first: an image whose pixels cannot be had (text
        // extraction, or a declared size past what the page has left) is not decoded.
        const std::optional<PdfObject> peek = r.xref.resolve_keys(r.file, ref->number, any_key);
        const PdfStream* stream = peek ? peek->as_stream() : nullptr;
        const PdfObject* subtype = stream ? stream->dict.get("Subtype") : nullptr;
        if (subtype && subtype->is_name("Image")) {
            // Without a usable Width and Height the data are read all the same: the image
            // fails when it is drawn, as it always did.
            const auto width = image_decoder::dimension(stream->dict, "Width");
            const auto height = image_decoder::dimension(stream->dict, "Height");
            const std::optional<std::size_t> size =
                width && height ? image_decoder::rgba_size(*width, *height) : std::optional<std::size_t>(0);
            const bool fits = size && (!r.budget || *size <= r.budget->left(RenderBudget::Kind::ImageBytes));
            if (m_source->images && !fits && r.budget)
                r.budget->mark_incomplete();
            if (!m_source->images || !fits)
                return XObjectEntry::Unsupported{};
            const std::size_t limit = image_data_limit(stream->dict).value_or(kMaxDecodedStreamSize);
            const std::optional<std::uint64_t> samples = declared_sample_bytes(stream->dict);
            std::optional<PdfObject> resolved =
                samples ? r.resolve_reserved(ref->number, *samples, limit) : r.resolve(ref->number, limit);
            return with_image_resolved(xobject_of(resolved ? std::move(*resolved) : PdfObject::null()), r);
        }
        if (subtype && subtype->is_name("Form"))
            return xobject_of(r.resolve_content(value));
        return with_image_resolved(xobject_of(r.resolve_if_ref(value)), r);
    });
}

const Shading* Resources::shading(std::string_view name) const
{
    return lookup(kShading, shadings, name, [this](const PdfObject& value) {
        return shading_of(m_source->resolver.resolve_if_ref(value), m_source->resolver, m_source->triangles);
    });
}

const ColorSpace* Resources::color_space(std::string_view name) const
{
    return lookup(kColorSpace, color_spaces, name, [this](const PdfObject& value) -> std::optional<ColorSpace> {
        return color_space_from_object(m_source->resolver.resolve_if_ref(value), m_source->resolver);
    });
}

const ExtGStateEntry* Resources::ext_gstate(std::string_view name) const
{
    return lookup(kExtGState, ext_gstates, name, [this](const PdfObject& value) -> std::optional<ExtGStateEntry> {
        const PdfObject o = m_source->resolver.resolve_if_ref(value);
        if (const PdfDict* d = o.as_dict())
            return ext_gstate_of(*d, m_source->resolver);
        if (const PdfStream* s = o.as_stream())
            return ext_gstate_of(s->dict, m_source->resolver);
        return std::nullopt;
    });
}

const PatternEntry* Resources::pattern(std::string_view name) const
{
    return lookup(kPattern, patterns, name, [this](const PdfObject& value) {
        return pattern_of(m_source->resolver.resolve_content(value), m_source->resolver, m_source->triangles);
    });
}

Resources Resources::on_demand(const PdfDict& page, const XrefTable& xref, ByteView file, FontRegistry& fonts,
                               RenderBudget& budget, bool images)
{
    return on_demand(page.get("Resources"), xref, file, fonts, budget, images);
}

Resources Resources::on_demand(const PdfObject* value, const XrefTable& xref, ByteView file, FontRegistry& fonts,
                               RenderBudget& budget, bool images)
{
    Resources resources;
    auto source = std::make_shared<Source>(ResourceResolver{xref, file, &budget}, &fonts, images);
    if (!value)
        return resources;
    const PdfObject resolved = source->resolver.resolve_if_ref(*value);
    const PdfDict* dict = resolved.as_dict();
    if (!dict || dict->empty())
        return resources;
    static constexpr std::string_view kKeys[kSections] = {"Font",       "XObject",   "Shading",
                                                          "ColorSpace", "ExtGState", "Pattern"};
    for (std::size_t k = 0; k < kSections; ++k)
        source->sections[k] = section_dict(*dict, kKeys[k], source->resolver);
    source->properties = section_dict(*dict, "Properties", source->resolver);
    resources.m_source = std::move(source);
    return resources;
}

std::optional<Resources> Resources::own_resources(const PdfObject& value) const
{
    if (!m_source)
        return std::nullopt;
    const Source& source = *m_source;
    Resources own = on_demand(&value, source.resolver.xref, source.resolver.file, *source.fonts,
                              *source.resolver.budget, source.images);
    own.set_catalog(source.catalog);
    return own;
}

void Resources::set_catalog(const PdfDict* catalog)
{
    if (m_source)
        m_source->catalog = catalog;
}

Resources::Visibility Resources::optional_content(const PdfObject& oc) const
{
    if (!m_source || !m_source->catalog)
        return Visibility::On;
    Source& source = *m_source;
    const ResourceResolver& r = source.resolver;
    if (!source.groupsOff) {
        // The default configuration: groups listed OFF are off, or every group but those
        // listed ON when its base state is OFF.
        source.groupsOff.emplace();
        const PdfObject* propertiesEntry = source.catalog->get("OCProperties");
        const PdfObject properties = propertiesEntry ? r.resolve_if_ref(*propertiesEntry) : PdfObject::null();
        const PdfObject* defaultEntry = properties.get("D");
        const PdfObject config = defaultEntry ? r.resolve_if_ref(*defaultEntry) : PdfObject::null();
        const PdfObject* base = config.get("BaseState");
        source.baseOff = base && r.resolve_if_ref(*base).is_name("OFF");
        const PdfObject* listEntry = config.get(source.baseOff ? "ON" : "OFF");
        const PdfObject list = listEntry ? r.resolve_if_ref(*listEntry) : PdfObject::null();
        if (const PdfObject::Array* groups = list.as_array())
            for (const PdfObject& group : *groups)
                if (const ObjRef* ref = group.as_reference())
                    source.groupsOff->insert_or_assign(ref->number, true);
    }
    const auto groupOff = [&](const PdfObject& group) {
        const ObjRef* ref = group.as_reference();
        if (!ref)
            return false;  // a group written in place is in no list: in its base state
        const bool listed = source.groupsOff->count(ref->number) != 0;
        return source.baseOff ? !listed : listed;
    };
    if (const ObjRef* ref = oc.as_reference()) {
        if (const auto known = source.visibility.find(ref->number); known != source.visibility.end())
            return known->second;
    }
    const Visibility visibility = evaluate_optional_content(oc, groupOff);
    if (const ObjRef* ref = oc.as_reference())
        source.visibility.insert_or_assign(ref->number, visibility);
    return visibility;
}

template <typename GroupOff>
Resources::Visibility Resources::evaluate_optional_content(const PdfObject& oc, const GroupOff& groupOff) const
{
    const ResourceResolver& r = m_source->resolver;
    const PdfObject value = r.resolve_if_ref(oc);
    const PdfDict* dict = value.as_dict();
    if (!dict)
        return Visibility::On;
    const PdfObject* type = dict->get("Type");
    if (!type || !type->is_name("OCMD"))
        return groupOff(oc) ? Visibility::Off : Visibility::On;
    if (dict->get("VE"))
        return Visibility::Unread;
    // Membership: its groups under its policy, AnyOn unless it says otherwise.
    std::vector<bool> off;
    if (const PdfObject* groups = dict->get("OCGs")) {
        if (groups->as_reference()) {
            const PdfObject resolved = r.resolve_if_ref(*groups);
            if (const PdfObject::Array* array = resolved.as_array())
                for (const PdfObject& group : *array)
                    off.push_back(groupOff(group));
            else
                off.push_back(groupOff(*groups));
        } else if (const PdfObject::Array* array = groups->as_array()) {
            for (const PdfObject& group : *array)
                off.push_back(groupOff(group));
        }
    }
    if (off.empty())
        return Visibility::On;
    const PdfObject* policyEntry = dict->get("P");
    const PdfObject policy = policyEntry ? r.resolve_if_ref(*policyEntry) : PdfObject::name("AnyOn");
    const bool anyOn = std::any_of(off.begin(), off.end(), [](bool o) { return !o; });
    const bool allOn = std::none_of(off.begin(), off.end(), [](bool o) { return o; });
    const bool anyOff = !allOn;
    const bool allOff = !anyOn;
    bool visible = anyOn;
    if (policy.is_name("AllOn"))
        visible = allOn;
    else if (policy.is_name("AnyOff"))
        visible = anyOff;
    else if (policy.is_name("AllOff"))
        visible = allOff;
    return visible ? Visibility::On : Visibility::Off;
}

Resources::Visibility Resources::marked_content(std::string_view propertyName) const
{
    if (!m_source)
        return Visibility::On;
    const PdfObject* value = m_source->properties.get(propertyName);
    return value ? optional_content(*value) : Visibility::On;
}

std::optional<PdfObject> Resources::color_space_object(std::string_view name) const
{
    if (!m_source)
        return std::nullopt;
    const PdfObject* value = m_source->sections[kColorSpace].get(name);
    if (!value)
        return std::nullopt;
    return resolve_color_space_value(*value, m_source->resolver);
}

void Resources::load_all()
{
    if (!m_source)
        return;
    // Fonts first: they are the only section with an effect beyond this Resources.
    const auto names = [&](Section section) {
        std::vector<std::string> out;
        for (const auto& [name, value] : m_source->sections[section])
            out.push_back(name);
        return out;
    };
    for (const std::string& name : names(kFont))
        font(name);
    for (const std::string& name : names(kXObject))
        xobject(name);
    for (const std::string& name : names(kShading))
        shading(name);
    for (const std::string& name : names(kPattern))
        pattern(name);
    for (const std::string& name : names(kExtGState))
        ext_gstate(name);
    for (const std::string& name : names(kColorSpace))
        color_space(name);
    // Every name its own entry: the tables read so far are all there is.
    const auto materialise = [&](Section section, auto& map) {
        for (const auto& [name, first] : m_aliases[section])
            if (const auto it = map.find(first); it != map.end())
                map.insert_or_assign(name, it->second);
        m_aliases[section].clear();
    };
    materialise(kFont, fonts);
    materialise(kXObject, xobjects);
    materialise(kShading, shadings);
    materialise(kColorSpace, color_spaces);
    materialise(kExtGState, ext_gstates);
    materialise(kPattern, patterns);
    m_source.reset();
}

Resources Resources::load(const PdfDict& page, const XrefTable& xref, ByteView file, FontCache& fonts)
{
    FontCacheRegistry registry(fonts);
    RenderBudget unlimited(BudgetLimits{.resource_bytes = std::numeric_limits<std::uint64_t>::max()});
    Resources resources = on_demand(page, xref, file, registry, unlimited);
    resources.load_all();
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

float FontEntry::width(std::uint32_t code) const
{
    if (composite) {
        // Only the range starting nearest before the CID (the later given, of two starting
        // at one CID) counts, as in other readers: an earlier range around it does not.
        auto it = std::upper_bound(cid_widths.begin(), cid_widths.end(), code,
                                   [](std::uint32_t c, const CidWidths& w) { return c < w.first; });
        if (it != cid_widths.begin() && std::prev(it)->last >= code)
            return std::prev(it)->width;
        return default_width;
    }
    if (code >= first_char && code - first_char < widths.size())
        return widths[code - first_char];
    return default_width;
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
