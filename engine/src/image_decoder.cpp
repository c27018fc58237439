#include "image_decoder.h"

namespace quarnel::image_decoder {

std::optional<DecodedImage> decode_image(const PdfDict&, ByteView)
{
    return std::nullopt;
}

}  // namespace quarnel::image_decoder
