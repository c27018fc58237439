#include "resources.h"

#include "xref.h"

#include <algorithm>

namespace quarnel {

namespace {

// Names compared by their exact bytes: lower-case spellings are not these spaces.
std::optional<ColorSpace> device_family(std::string_view name)
{
    if (name == "DeviceRGB" || name == "CalRGB")
        return ColorSpace::Rgb{};
    if (name == "DeviceGray" || name == "CalGray")
        return ColorSpace::Gray{};
    if (name == "DeviceCMYK")
        return ColorSpace::Cmyk{};
    if (name == "Lab")
        return ColorSpace::Lab{};
    if (name == "Indexed" || name == "DeviceN" || name == "Separation")
        return ColorSpace::Indexed{};
    if (name == "Pattern")
        return ColorSpace::Pattern{};
    return std::nullopt;
}

ColorSpace icc_based(const PdfObject::Array& array, const ResourceResolver& r)
{
    if (array.size() < 2)
        return ColorSpace::Unsupported{};
    std::optional<PdfObject> profile;
    if (const ObjRef* ref = array[1].as_reference())
        profile = r.resolve_icc_profile(ref->number);
    const PdfObject& object = profile ? *profile : array[1];
    const PdfStream* stream = object.as_stream();
    if (!stream)
        return ColorSpace::Unsupported{};
    ColorSpace::IccBased icc;
    // A profile resolved here is this entry's own: taken, not copied.
    if (profile)
        icc.profile = std::move(std::get<PdfStream>(profile->value()).data);
    else
        icc.profile = stream->data;
    // Only an integer counts; /N 4.0 is as good as absent.
    if (const PdfObject* n = stream->dict.get("N"); n && n->as_integer())
        icc.n = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*n->as_integer(), 0, 255));
    return icc;
}

}  // namespace

ColorSpace Resources::color_space_from_object(const PdfObject& object, const XrefTable& xref, ByteView file)
{
    return color_space_from_object(object, ResourceResolver{xref, file});
}

ColorSpace Resources::color_space_from_object(const PdfObject& object, const ResourceResolver& resolver)
{
    if (const std::string* name = object.as_name()) {
        // sRGB is an RGB space by name only; as an array's family it is not.
        if (*name == "sRGB")
            return ColorSpace::Rgb{};
        return device_family(*name).value_or(ColorSpace::Unsupported{});
    }
    const PdfObject::Array* array = object.as_array();
    if (!array || array->empty())
        return ColorSpace::Unsupported{};
    const std::string* family = array->front().as_name();
    if (!family)
        return ColorSpace::Unsupported{};
    if (*family == "ICCBased")
        return icc_based(*array, resolver);
    // A tint transform that is a calculator function is not evaluated as PostScript is.
    if ((*family == "Separation" || *family == "DeviceN") && array->size() > 3 && resolver.budget &&
        resolver.holds_calculator((*array)[3]))
        resolver.mark_unsupported();
    return device_family(*family).value_or(ColorSpace::Unsupported{});
}

}  // namespace quarnel
