#include "resources.h"

#include "font_cache.h"
#include "function.h"
#include "image_decoder.h"
#include "render_budget.h"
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

// Whether the engine draws a shading of that dictionary as the file says: an axial, radial
// or mesh shading (not a free-form triangle mesh) coloured by one exponential function, or
// stitched from one. Colours given in the mesh data, sampled functions and stitching of
// several parts (drawn from the end colours alone) are not.
bool shading_drawn_as_given(const PdfDict& dict, const ResourceResolver& r)
{
    const PdfObject* typeObject = dict.get("ShadingType");
    const std::int64_t* type = typeObject ? typeObject->as_integer() : nullptr;
    if (!type || *type < 2 || *type > 7 || *type == 4)
        return false;
    const PdfObject* entry = dict.get("Function");
    if (!entry)
        return false;
    const PdfObject function = r.resolve_if_ref(*entry);
    const PdfDict* functionDict = function.as_dict();
    if (!functionDict)
        return false;
    const PdfObject* functionType = functionDict->get("FunctionType");
    const std::int64_t* number = functionType ? functionType->as_integer() : nullptr;
    if (number && *number == 3) {
        const PdfObject* parts = functionDict->get("Functions");
        return parts && parts->as_array() && parts->as_array()->size() <= 1;
    }
    return number && *number == 2;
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

// Marks the render incomplete for an image the engine does not decode as the file says:
// JPEG 2000 (read only as a bare codestream, in a reduced scheme), two-dimensional and
// Group 4 fax data (decoded as white), and a Separation or DeviceN image whose tint
// transform is a calculator function (not evaluated).
void mark_unsupported_image(const PdfDict& dict, const ResourceResolver& r)
{
    if (!r.budget)
        return;
    const PdfObject* filter = dict.get("Filter");
    std::vector<const PdfObject*> filters;
    if (const PdfObject::Array* array = filter ? filter->as_array() : nullptr) {
        for (const PdfObject& element : *array)
            filters.push_back(&element);
    } else if (filter) {
        filters.push_back(filter);
    }
    for (std::size_t i = 0; i < filters.size(); ++i) {
        if (filters[i]->is_name("JPXDecode"))
            r.mark_unsupported();
        if (filters[i]->is_name("CCITTFaxDecode") || filters[i]->is_name("CCF")) {
            const PdfObject* parms = dict.get("DecodeParms");
            if (const PdfObject::Array* array = parms ? parms->as_array() : nullptr)
                parms = i < array->size() ? &(*array)[i] : nullptr;
            if (!parms)
                continue;
            const PdfObject resolved = r.resolve_if_ref(*parms);
            const PdfObject* k = resolved.as_dict() ? resolved.get("K") : nullptr;
            if (k && k->as_integer() && *k->as_integer() != 0)
                r.mark_unsupported();
        }
    }
    const PdfObject* spaceEntry = dict.get("ColorSpace");
    if (!spaceEntry)
        return;
    const PdfObject space = r.resolve_if_ref(*spaceEntry);
    if (const PdfObject::Array* array = space.as_array(); array && array->size() > 3 &&
                                                        ((*array)[0].is_name("Separation") || (*array)[0].is_name("DeviceN")) &&
                                                        r.holds_calculator((*array)[3]))
        r.mark_unsupported();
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
    PdfObject groupObject = r.resolve_if_ref(*groupRef);
    PdfStream* group = std::get_if<PdfStream>(&groupObject.value());
    if (!group || group->data.empty())
        return std::nullopt;
    // The group is drawn without resources: one that names any does not draw whole.
    if (const PdfObject* own = group->dict.get("Resources"); own && !(own->as_dict() && own->as_dict()->empty()))
        r.mark_unsupported();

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

ExtGStateEntry ext_gstate_of(const PdfDict& dict, const ResourceResolver& r)
{
    ExtGStateEntry entry;
    if (const auto ca = number_of(dict.get("ca")))
        entry.fill_alpha = shading::narrow_to_float(*ca);
    if (const auto ca = number_of(dict.get("CA")))
        entry.stroke_alpha = shading::narrow_to_float(*ca);
    if (const PdfObject* bm = dict.get("BM"); bm && bm->as_name())
        entry.blend_mode = static_cast<std::uint8_t>(Resources::blend_mode_from_name(*bm->as_name()));
    if (const PdfObject* smask = dict.get("SMask"))
        entry.soft_mask = soft_mask_of(r.resolve_if_ref(*smask), r);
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

std::optional<PdfObject> ResourceResolver::resolve(std::uint32_t number) const
{
    if (!budget)
        return xref.resolve(file, number);
    if (budget->spent(RenderBudget::Kind::ResourceBytes)) {
        // Only what needs no decoding is still read.
        std::optional<PdfObject> peek = xref.resolve_keys(file, number, any_key);
        if (!peek || peek->as_stream()) {
            budget->mark_incomplete();
            return std::nullopt;
        }
        return peek;
    }
    std::optional<PdfObject> object = xref.resolve(file, number);
    if (const PdfStream* stream = object ? object->as_stream() : nullptr) {
        if (!budget->charge(RenderBudget::Kind::ResourceBytes, stream->data.size())) {
            budget->exhaust(RenderBudget::Kind::ResourceBytes);
            return std::nullopt;
        }
    }
    return object;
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

std::optional<PdfObject> ResourceResolver::resolve_reserved(std::uint32_t number, std::uint64_t reserve) const
{
    if (!budget)
        return xref.resolve(file, number);
    if (budget->spent(RenderBudget::Kind::ResourceBytes))
        return resolve(number);
    // What does not fit (in the page's share or beside the document's other renders) is
    // not inflated at all.
    if (!budget->charge(RenderBudget::Kind::ResourceBytes, reserve))
        return std::nullopt;
    std::optional<PdfObject> object;
    {
        const xref::InflateSizeHint hint(static_cast<std::size_t>(reserve));
        object = xref.resolve(file, number);
    }
    const PdfStream* stream = object ? object->as_stream() : nullptr;
    const std::uint64_t used = stream ? stream->data.size() : 0;
    if (used <= reserve) {
        budget->refund(RenderBudget::Kind::ResourceBytes, reserve - used);
    } else if (!budget->charge(RenderBudget::Kind::ResourceBytes, used - reserve)) {
        budget->refund(RenderBudget::Kind::ResourceBytes, reserve);
        budget->exhaust(RenderBudget::Kind::ResourceBytes);
        return std::nullopt;
    }
    return object;
}

PdfObject ResourceResolver::resolve_if_ref(const PdfObject& object) const
{
    if (const ObjRef* ref = object.as_reference())
        return resolve(ref->number).value_or(PdfObject::null());
    return object.clone();
}

// What reading on first use needs: the sections' dictionaries, where the objects come
// from, and what was read already. Shared by the copies of one Resources.
struct Resources::Source {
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
};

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
            return xobject_of(value);
        // A look at the dictionary first: an image whose pixels cannot be had (text
        // extraction, or a declared size past what the page has left) is not decoded.
        const std::optional<PdfObject> peek = r.xref.resolve_keys(r.file, ref->number, any_key);
        const PdfStream* stream = peek ? peek->as_stream() : nullptr;
        const PdfObject* subtype = stream ? stream->dict.get("Subtype") : nullptr;
        if (subtype && subtype->is_name("Image") && m_source->images)
            mark_unsupported_image(stream->dict, r);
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
            if (const std::optional<std::uint64_t> samples = declared_sample_bytes(stream->dict)) {
                std::optional<PdfObject> resolved = r.resolve_reserved(ref->number, *samples);
                return xobject_of(resolved ? std::move(*resolved) : PdfObject::null());
            }
        }
        return xobject_of(r.resolve_if_ref(value));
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
        return pattern_of(m_source->resolver.resolve_if_ref(value), m_source->resolver, m_source->triangles);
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
    auto source = std::make_shared<Source>(Source{ResourceResolver{xref, file, &budget}, &fonts, images, {}, {}, {}});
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
    resources.m_source = std::move(source);
    return resources;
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
