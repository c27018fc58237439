// Image samples read by their colour space and Decode array: the colour spaces an image is
// drawn in (device, calibrated, Lab and ICC-based ones, and palettes over them), samples of
// any depth, Decode arrays, and stencil masks. Also what decode_image draws as the file
// says (drawn_as_given), next to the decoding it describes.
#include "image_decoder.h"

#include "interpreter.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quarnel::image_decoder {

namespace {

std::uint8_t unit_byte(double v)
{
    return numeric::saturating_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0);
}

std::optional<ImageSpace::Family> device_family(std::string_view name)
{
    if (name == "DeviceGray" || name == "Gray" || name == "CalGray")
        return ImageSpace::Family::Gray;
    if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB")
        return ImageSpace::Family::Rgb;
    if (name == "DeviceCMYK" || name == "CMYK")
        return ImageSpace::Family::Cmyk;
    return std::nullopt;
}

unsigned family_components(ImageSpace::Family family)
{
    switch (family) {
    case ImageSpace::Family::Gray:
        return 1;
    case ImageSpace::Family::Cmyk:
        return 4;
    default:
        return 3;
    }
}

ImageSpace space_of(ImageSpace::Family family)
{
    ImageSpace space;
    space.family = family;
    space.n = family_components(family);
    return space;
}

// A Lab space's parameters are drawn as given when its white point is D50 (the conversion's)
// give or take rounding.
bool lab_white_is_d50(const PdfDict& params)
{
    const PdfObject* white = params.get("WhitePoint");
    const PdfObject::Array* xyz = white ? white->as_array() : nullptr;
    if (!xyz || xyz->size() < 3)
        return white == nullptr;
    const double expected[3] = {0.9642, 1.0, 0.8249};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<double> v = (*xyz)[i].as_number();
        if (!v || std::abs(*v - expected[i]) > 0.002)
            return false;
    }
    return true;
}

// Device components (0 .. 1) of a device family to RGB bytes.
void device_rgb(ImageSpace::Family family, const float* c, std::uint8_t* out)
{
    switch (family) {
    case ImageSpace::Family::Gray:
        out[0] = out[1] = out[2] = unit_byte(c[0]);
        return;
    case ImageSpace::Family::Cmyk: {
        const double k = 1.0 - std::clamp<double>(c[3], 0, 1);
        for (int i = 0; i < 3; ++i)
            out[i] = unit_byte((1.0 - std::clamp<double>(c[i], 0, 1)) * k);
        return;
    }
    default:
        for (int i = 0; i < 3; ++i)
            out[i] = unit_byte(c[i]);
        return;
    }
}

// Components of pixels (n each, already through Decode) to RGB bytes, three a pixel; ICC
// data through its profile as a whole, falling back to the space's alternate family when
// the profile cannot be used.
Bytes to_rgb(const ImageSpace& space, const std::vector<float>& components, std::size_t pixels)
{
    Bytes rgb(pixels * 3, 0);
    const unsigned n = space.n;
    if (space.family == ImageSpace::Family::Icc) {
        Bytes samples(pixels * n);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = numeric::saturating_cast<std::uint8_t>(std::round(std::clamp(components[k], 0.0f, 1.0f) * 255));
        if (pixels <= 0xFFFFFFFFu) {
            if (const std::optional<Bytes> rgba =
                    icc_to_srgb(samples, space.profile, static_cast<std::uint8_t>(n), static_cast<std::uint32_t>(pixels), 1)) {
                for (std::size_t p = 0; p < pixels; ++p)
                    std::copy_n(rgba->data() + p * 4, 3, rgb.data() + p * 3);
                return rgb;
            }
        }
        for (std::size_t p = 0; p < pixels; ++p)
            device_rgb(space.alternate, components.data() + p * n, rgb.data() + p * 3);
        return rgb;
    }
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* c = components.data() + p * n;
        if (space.family == ImageSpace::Family::Lab) {
            const Paint paint = interpreter::lab_to_srgb(c[0], c[1], c[2]);
            rgb[p * 3] = unit_byte(paint.r);
            rgb[p * 3 + 1] = unit_byte(paint.g);
            rgb[p * 3 + 2] = unit_byte(paint.b);
        } else {
            device_rgb(space.family, c, rgb.data() + p * 3);
        }
    }
    return rgb;
}

// Sample i (of bits each, bits 1, 2, 4, 8 or 16) of a row, as a value 0 .. 2^bits − 1.
std::uint32_t sample_at(const std::uint8_t* row, std::uint64_t i, unsigned bits)
{
    if (bits == 8)
        return row[i];
    if (bits == 16)
        return std::uint32_t{row[i * 2]} << 8 | row[i * 2 + 1];
    const std::uint64_t bit = i * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The Decode pairs of an image: the dictionary's when it holds 2n finite numbers, else the
// defaults given.
std::vector<std::pair<double, double>> decode_pairs(const PdfDict& dict, std::vector<std::pair<double, double>> pairs)
{
    const PdfObject* decode = dict.get("Decode");
    const PdfObject::Array* array = decode ? decode->as_array() : nullptr;
    if (!array || array->size() < pairs.size() * 2)
        return pairs;
    std::vector<std::pair<double, double>> read(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const std::optional<double> lo = (*array)[2 * k].as_number();
        const std::optional<double> hi = (*array)[2 * k + 1].as_number();
        if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi))
            return pairs;
        read[k] = {*lo, *hi};
    }
    return read;
}

std::vector<std::pair<double, double>> default_pairs(const ImageSpace& space)
{
    if (space.family == ImageSpace::Family::Lab)
        return {{0, 100}, {space.lab_range[0], space.lab_range[1]}, {space.lab_range[2], space.lab_range[3]}};
    return std::vector<std::pair<double, double>>(space.n, {0.0, 1.0});
}

}  // namespace

std::optional<ImageSpace> image_space(const PdfObject* object)
{
    if (!object)
        return std::nullopt;
    if (const std::string* name = object->as_name()) {
        // Lab takes its parameters from an array: the name alone is no colour space.
        if (const auto family = device_family(*name))
            return space_of(*family);
        return std::nullopt;
    }
    const PdfObject::Array* array = object->as_array();
    const std::string* family = array && !array->empty() ? array->front().as_name() : nullptr;
    if (!family)
        return std::nullopt;
    if (*family == "CalGray" || *family == "CalRGB" || *family == "DeviceGray" || *family == "DeviceRGB" ||
        *family == "DeviceCMYK") {
        const auto f = *device_family(*family);
        return space_of(f);
    }
    if (*family == "Lab") {
        ImageSpace space = space_of(ImageSpace::Family::Lab);
        const PdfDict* params = array->size() > 1 ? (*array)[1].as_dict() : nullptr;
        if (params) {
            if (!lab_white_is_d50(*params))
                return std::nullopt;
            if (const PdfObject* range = params->get("Range"); range && range->as_array()) {
                for (std::size_t i = 0; i < 4 && i < range->as_array()->size(); ++i)
                    if (const std::optional<double> v = (*range->as_array())[i].as_number())
                        space.lab_range[i] = *v;
            }
        }
        return space;
    }
    if (*family == "ICCBased" && array->size() > 1) {
        const PdfStream* profile = (*array)[1].as_stream();
        if (!profile)
            return std::nullopt;
        const PdfObject* n = profile->dict.get("N");
        const std::int64_t* count = n ? n->as_integer() : nullptr;
        if (!count || (*count != 1 && *count != 3 && *count != 4))
            return std::nullopt;
        ImageSpace space = space_of(ImageSpace::Family::Icc);
        space.n = static_cast<unsigned>(*count);
        space.profile = profile->data;
        // The profile is drawn through when Little CMS takes it, else through the
        // alternate space (a device space of as many components), as other readers do.
        space.alternate = *count == 1 ? ImageSpace::Family::Gray
                          : *count == 4 ? ImageSpace::Family::Cmyk
                                        : ImageSpace::Family::Rgb;
        if (const PdfObject* alternate = profile->dict.get("Alternate")) {
            const std::optional<ImageSpace> other = image_space(alternate);
            if (!other || other->family == ImageSpace::Family::Icc || other->family == ImageSpace::Family::Lab ||
                other->n != space.n)
                return std::nullopt;
            space.alternate = other->family;
        }
        return space;
    }
    return std::nullopt;
}

std::optional<Palette> indexed_palette(const PdfObject::Array& space, std::uint64_t limit)
{
    if (space.size() < 4)
        return std::nullopt;
    const Bytes* lookup = space[3].as_string();
    if (!lookup)
        return std::nullopt;
    // Without a base the engine reads the lookup as RGB triples, as it always has.
    const std::optional<ImageSpace> base = image_space(&space[1]);
    if (!base || base->family == ImageSpace::Family::Rgb)
        return chunk_rows(*lookup, limit);
    const unsigned n = base->n;
    const std::uint64_t entries = std::min<std::uint64_t>(limit, (lookup->size() + n - 1) / n);
    std::vector<float> components(static_cast<std::size_t>(entries) * n, 0.0f);
    const auto pairs = default_pairs(*base);
    for (std::uint64_t e = 0; e < entries; ++e)
        for (unsigned k = 0; k < n; ++k) {
            const std::uint64_t at = e * n + k;
            const double s = at < lookup->size() ? (*lookup)[at] / 255.0 : 0.0;
            components[at] = static_cast<float>(pairs[k].first + s * (pairs[k].second - pairs[k].first));
        }
    const Bytes rgb = to_rgb(*base, components, static_cast<std::size_t>(entries));
    Palette palette(static_cast<std::size_t>(entries));
    for (std::size_t e = 0; e < palette.size(); ++e)
        palette[e] = {rgb[e * 3], rgb[e * 3 + 1], rgb[e * 3 + 2]};
    return palette;
}

bool default_decode(const PdfDict& dict, const std::vector<std::pair<double, double>>& defaults)
{
    const PdfObject* decode = dict.get("Decode");
    if (!decode)
        return true;
    const PdfObject::Array* array = decode->as_array();
    if (!array || array->size() < defaults.size() * 2)
        return false;
    for (std::size_t k = 0; k < defaults.size(); ++k)
        if ((*array)[2 * k].as_number() != defaults[k].first || (*array)[2 * k + 1].as_number() != defaults[k].second)
            return false;
    return true;
}

std::optional<DecodedImage> decode_samples(const PdfDict& dict, ByteView data, const ImageSpace& space,
                                           unsigned bits, DrawnSize drawn)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return std::nullopt;
    const unsigned n = space.n;
    const std::optional<std::uint64_t> rowBits =
        numeric::checked_mul(std::uint64_t{size->width} * n, std::uint64_t{bits});
    if (!rowBits)
        return std::nullopt;
    const std::uint64_t stride = (*rowBits + 7) / 8;
    const std::optional<std::uint64_t> needed = numeric::checked_mul(stride, std::uint64_t{size->height});
    if (!needed || data.size() < *needed)
        return std::nullopt;
    const auto pairs = decode_pairs(dict, default_pairs(space));
    const double top = static_cast<double>((std::uint64_t{1} << bits) - 1);
    const Sampling sampling(size->width, size->height, drawn);
    DecodedImage image = sampling.white_image();
    const std::size_t pixels = std::size_t{sampling.width()} * sampling.height();
    std::vector<float> components(pixels * n);
    std::size_t p = 0;
    for (std::uint32_t j = 0; j < sampling.height(); ++j) {
        const std::uint8_t* row = data.data() + std::uint64_t{sampling.row(j)} * stride;
        for (std::uint32_t i = 0; i < sampling.width(); ++i, ++p) {
            const std::uint64_t first = std::uint64_t{sampling.column(i)} * n;
            for (unsigned k = 0; k < n; ++k) {
                const double s = sample_at(row, first + k, bits) / top;
                components[p * n + k] = static_cast<float>(pairs[k].first + s * (pairs[k].second - pairs[k].first));
            }
        }
    }
    const Bytes rgb = to_rgb(space, components, pixels);
    for (std::size_t q = 0; q < pixels; ++q)
        std::copy_n(rgb.data() + q * 3, 3, image.data.data() + q * 4);
    return image;
}

void to_stencil(DecodedImage& image, bool paintWhite)
{
    // Painted pixels keep alpha 255 (their colour is the fill colour, given where the mask
    // is drawn); the others become transparent.
    for (std::size_t k = 0; k + 3 < image.data.size(); k += 4) {
        const bool white = image.data[k] != 0;
        image.data[k] = image.data[k + 1] = image.data[k + 2] = 0;
        image.data[k + 3] = white == paintWhite ? 255 : 0;
    }
}

// What decode_image reads of an image dictionary, and the keys that change nothing drawn
// (they name, describe or locate the image, or hold a default). An image with any other key
// (a soft mask, a colour-key or stencil mask, an external file) is not drawn as the file
// says.
constexpr std::string_view kImageKeysDrawn[] = {
    "Type",   "Subtype", "Width",        "Height",  "BitsPerComponent", "ColorSpace", "Filter",   "DecodeParms",
    "Decode", "ImageMask", "Interpolate", "Intent", "Length",           "Name",       "Metadata", "StructParent",
    "ID",     "OPI",     "OC",           "Alternates", "Measure",       "PtData",     "DL",       "SMaskInData",
    "_ICCProfile", "_ICCN"};
// The filters whose data the engine reads as the file says (JPEG 2000 is read in a reduced
// scheme, and is not among them).
constexpr std::string_view kImageFiltersDrawn[] = {"ASCIIHexDecode", "ASCII85Decode", "LZWDecode",     "FlateDecode",
                                                   "RunLengthDecode", "CCITTFaxDecode", "DCTDecode", "JBIG2Decode"};

bool drawn_as_given(const PdfDict& dict)
{
    for (const auto& [key, value] : dict)
        if (std::find(std::begin(kImageKeysDrawn), std::end(kImageKeysDrawn), key) == std::end(kImageKeysDrawn))
            return false;
    if (const PdfObject* inData = dict.get("SMaskInData"); inData && inData->as_number().value_or(1) != 0)
        return false;
    // The filters, and the parameters the fax and JBIG2 decoders read.
    std::vector<const PdfObject*> filters;
    std::vector<const PdfObject*> parms;
    const PdfObject* filter = dict.get("Filter");
    const PdfObject* parm = dict.get("DecodeParms");
    if (const PdfObject::Array* array = filter ? filter->as_array() : nullptr) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            filters.push_back(&(*array)[i]);
            const PdfObject::Array* parmArray = parm ? parm->as_array() : nullptr;
            parms.push_back(parmArray ? (i < parmArray->size() ? &(*parmArray)[i] : nullptr) : parm);
        }
    } else if (filter) {
        filters.push_back(filter);
        parms.push_back(parm);
    }
    bool fax = false, dct = false;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const std::string* name = filters[i]->as_name();
        if (!name || std::find(std::begin(kImageFiltersDrawn), std::end(kImageFiltersDrawn), *name) ==
                         std::end(kImageFiltersDrawn))
            return false;
        const PdfDict* p = parms[i] && parms[i]->as_dict() ? parms[i]->as_dict() : nullptr;
        if (parms[i] && !parms[i]->is_null() && !p)
            return false;
        if (*name == "CCITTFaxDecode") {
            fax = true;
            // One-dimensional rows only, as wide as the image, not byte-aligned.
            const std::optional<double> k = p && p->get("K") ? p->get("K")->as_number() : 0.0;
            const std::optional<double> columns = p && p->get("Columns") ? p->get("Columns")->as_number() : 1728.0;
            const std::optional<std::uint32_t> width = dimension(dict, "Width");
            const PdfObject* align = p ? p->get("EncodedByteAlign") : nullptr;
            if (k != 0.0 || !width || columns != double(*width) || (align && !(align->as_bool() && !*align->as_bool())))
                return false;
        }
        if (*name == "JBIG2Decode" && p && p->get("JBIG2Globals"))
            return false;
        dct = dct || *name == "DCTDecode";
    }
    const PdfObject* maskFlag = dict.get("ImageMask");
    if (maskFlag && maskFlag->as_bool() && *maskFlag->as_bool()) {
        const PdfObject* bpc = dict.get("BitsPerComponent");
        return (!bpc || bpc->as_number() == 1.0) && !dict.get("ColorSpace") &&
               (default_decode(dict, {{0, 1}}) || default_decode(dict, {{1, 0}}));
    }
    if (filter && filter->is_name("JPXDecode"))
        return false;
    const PdfObject* bpcEntry = dict.get("BitsPerComponent");
    const std::int64_t* bpc = bpcEntry ? bpcEntry->as_integer() : nullptr;
    if (!bpc || (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16))
        return false;
    const PdfObject* spaceEntry = dict.get("ColorSpace");
    const PdfObject::Array* spaceArray = spaceEntry ? spaceEntry->as_array() : nullptr;
    if (spaceArray && !spaceArray->empty() && (spaceArray->front().is_name("Indexed") || spaceArray->front().is_name("I"))) {
        if (spaceArray->size() < 4 || !(*spaceArray)[3].as_string() || !(*spaceArray)[2].as_integer() || *bpc == 16)
            return false;
        const std::optional<ImageSpace> base = image_space(&(*spaceArray)[1]);
        return base && !fax && !dct;
    }
    const std::optional<ImageSpace> space = image_space(spaceEntry);
    if (!space)
        return false;
    if (dct) {
        // libjpeg gives the samples; only CMYK reads a Decode array.
        return *bpc == 8 && (space->family == ImageSpace::Family::Cmyk || default_decode(dict, default_pairs(*space)));
    }
    if (fax)
        return space->n == 1 && space->family != ImageSpace::Family::Icc && default_decode(dict, {{0, 1}});
    return true;
}

}  // namespace quarnel::image_decoder
