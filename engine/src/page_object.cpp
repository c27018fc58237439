/*
 * Works out a page's visible box, rotation and size, and reads the page's dictionary from the file
 * only when it is asked for. Each constructor computes the placement at once from the dictionary
 * it is handed, then keeps either a whole dictionary or just an object number. dict() turns that
 * number into a dictionary once, under a once flag, and resources() goes through dict() before it
 * falls back to the inherited object.
 */
#include "page_object.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quarnel {
namespace {

// A missing, non-array or empty box gives the defaults whole. Otherwise elements overwrite the
// defaults one by one: [10 20 300] keeps the default fourth value, while an element that is not a
// number becomes 0, not its default. Elements after the fourth are ignored.
std::array<double, 4> read_box(const PdfObject* box, const std::array<double, 4>& defaults)
{
    const auto* items = box ? box->as_array() : nullptr;
    if (!items || items->empty())
        return defaults;
    std::array<double, 4> out = defaults;
    for (std::size_t i = 0; i < 4 && i < items->size(); ++i) {
        // A number too long for a double reads as an infinity; it counts as 0 like any
        // other unusable element, so that the prefix holds only finite numbers.
        const double v = (*items)[i].as_number().value_or(0.0);
        out[i] = std::isfinite(v) ? v : 0.0;
    }
    return out;
}

}  // namespace

namespace document {

bool is_page_tree_key(std::string_view key)
{
    return key == "Type" || key == "Kids" || key == "Contents" || key == "MediaBox" || key == "CropBox" ||
           key == "Rotate" || key == "Resources";
}

PagePlacement page_placement(const PdfDict& page)
{
    // A box is the rectangle of its two corners, whichever corners the file gives first.
    const auto normalised = [](const std::array<double, 4>& box) {
        return std::array<double, 4>{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
                                     std::max(box[1], box[3])};
    };
    const auto media = normalised(read_box(page.get("MediaBox"), {0, 0, 612, 792}));
    const auto crop = normalised(read_box(page.get("CropBox"), media));
    // Each crop edge is clamped into the media box: a crop of [-10 0 700 800] on a 612 by 792 page
    // gives 0, 0, 612 and 792. A crop wholly outside collapses to zero width or height.
    const double x0 = media[0], y0 = media[1], x1 = media[2], y1 = media[3];
    // fmax and fmin take the other operand when one is NaN.
    const double left = std::fmin(std::fmax(crop[0], x0), x1);
    const double bottom = std::fmin(std::fmax(crop[1], y0), y1);
    const double right = std::fmin(std::fmax(crop[2], x0), x1);
    const double top = std::fmin(std::fmax(crop[3], y0), y1);

    PagePlacement p;
    p.left = left;
    p.bottom = bottom;
    // Finite corners can still lie further apart than a double can hold.
    const auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    p.visibleWidth = finite_or_zero(std::fabs(right - left));
    p.visibleHeight = finite_or_zero(std::fabs(top - bottom));
    if (const PdfObject* r = page.get("Rotate"); r && r->as_integer()) {
        // % keeps the sign of the dividend, so -90 stays -90 and becomes 270 below, while 450
        // gives 90.
        const std::int64_t m = *r->as_integer() % 360;
        p.rotation = static_cast<int>(m < 0 ? m + 360 : m);
    }
    const bool turned = p.rotation == 90 || p.rotation == 270;
    p.width = turned ? p.visibleHeight : p.visibleWidth;
    p.height = turned ? p.visibleWidth : p.visibleHeight;
    return p;
}

}  // namespace document

// The placement must be read before whole is moved away. Members initialise in declaration order,
// so m_placement has to stay declared ahead of m_dict.
PageObject::PageObject(PdfDict whole)
    : m_placement(document::page_placement(whole)), m_whole(true), m_dict(std::move(whole))
{
}

PageObject::PageObject(std::uint32_t number, const PdfDict& skimmed)
    : m_placement(document::page_placement(skimmed)), m_number(number)
{
}

PageObject::PageObject(PdfDict whole, const PdfDict& placement, std::shared_ptr<const PdfObject> resources)
    : m_placement(document::page_placement(placement)), m_whole(true), m_inheritedResources(std::move(resources)),
      m_dict(std::move(whole))
{
}

PageObject::PageObject(std::uint32_t number, const PdfDict& placement, std::shared_ptr<const PdfObject> resources)
    : m_placement(document::page_placement(placement)), m_number(number), m_inheritedResources(std::move(resources))
{
}

const PdfDict& PageObject::dict(const XrefTable& table, ByteView file) const
{
    if (m_whole)
        return m_dict;
    // Concurrent first callers wait until one has filled m_dict; after that it is only read, so
    // the returned reference stays good. A failed resolve uses up the flag too: the dictionary
    // stays empty and is not tried again.
    std::call_once(m_once, [&] {
        std::optional<PdfObject> object = table.resolve(file, m_number);
        if (PdfDict* d = object ? std::get_if<PdfDict>(&object->value()) : nullptr)
            m_dict = std::move(*d);
    });
    return m_dict;
}

const PdfObject* PageObject::resources(const XrefTable& table, ByteView file) const
{
    // The page's own Resources replace the inherited ones whole; the two are not merged.
    if (const PdfObject* own = dict(table, file).get("Resources"))
        return own;
    return m_inheritedResources.get();
}

}  // namespace quarnel
