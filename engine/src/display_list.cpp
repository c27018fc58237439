#include "display_list.h"

namespace quarnel {

// Every member is a value (vectors, variants, shadings, nested lists) except the soft
// mask's group content and the image pixels, which are immutable; a member-wise copy is
// therefore deep wherever the source could still change.
DisplayList DisplayList::clone() const
{
    return *this;
}

SoftMask SoftMask::clone() const
{
    SoftMask copy = *this;
    if (group)
        copy.group = std::make_shared<const Bytes>(*group);
    return copy;
}

bool SoftMask::operator==(const SoftMask& other) const
{
    const bool sameGroup = group == other.group || (group && other.group && *group == *other.group);
    return sameGroup && width == other.width && height == other.height && backdrop == other.backdrop &&
           luminosity == other.luminosity;
}

bool DisplayItem::Image::operator==(const Image& other) const
{
    const bool samePixels = pixels == other.pixels || (pixels && other.pixels && *pixels == *other.pixels);
    return samePixels && x == other.x && y == other.y && w == other.w && h == other.h && width == other.width &&
           height == other.height && device_columns == other.device_columns && device_rows == other.device_rows &&
           stencil == other.stencil;
}

bool DisplayList::operator==(const DisplayList& other) const
{
    return items == other.items;
}

}  // namespace quarnel
