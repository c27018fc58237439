// The image front end: an image XObject's or inline image's dictionary and data to RGBA
// pixels, and the ICC conversion that both images and ICC-based colours use.
#pragma once

#include "bytes.h"
#include "display_list.h"
#include "pdf_object.h"

#include <cstdint>
#include <optional>

namespace quarnel::image_decoder {

// The image as 8-bit RGBA. The data has been through the stream's first filter already.
// Image decoding is not built yet: every image answers none, and the interpreter records
// that an image failed.
std::optional<DecodedImage> decode_image(const PdfDict& dict, ByteView data);

// width × height samples of n components (1 gray, 3 RGB, 4 CMYK; 8 bits each) through the
// profile to sRGB, as RGBA with alpha 255. None for another n, too few samples, an empty
// profile, or one Little CMS cannot open or build a transform from.
//
// Each thread keeps the transforms of the last kCachedTransforms distinct (profile, n)
// pairs it converted with, the profile compared in full: a page that sets an ICC-based
// colour ten thousand times builds one transform, not ten thousand. Nothing is shared
// between threads, so there is no lock.
inline constexpr std::size_t kCachedTransforms = 8;
std::optional<Bytes> icc_to_srgb(ByteView samples, ByteView profile, std::uint8_t n, std::uint32_t width,
                                 std::uint32_t height);
// How many transforms this thread has built so far, for tests of the cache.
std::uint64_t icc_transforms_built();

}  // namespace quarnel::image_decoder
