// ICC profiles to sRGB through Little CMS 2, always without a context (a null handle).
#include "image_decoder.h"

#include "numeric.h"

#include <lcms2.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace quarnel::image_decoder {

namespace {

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CachedTransform {
    Bytes profile;
    std::uint8_t n = 0;
    Transform transform;
};

// Most recently used first. Per thread: a transform is not meant to be run by two
// threads at once, and a cache per thread needs no lock.
thread_local std::vector<CachedTransform> t_transforms;
thread_local std::uint64_t t_built = 0;

cmsUInt32Number input_format(std::uint8_t n)
{
    switch (n) {
    case 1:
        return TYPE_GRAY_8;
    case 3:
        return TYPE_RGB_8;
    case 4:
        return TYPE_CMYK_8;
    default:
        return 0;
    }
}

// The cached transform for the pair, built (and cached) when it is new; null when the
// profile cannot be opened or the transform not built. Profiles are closed on every
// path; a transform keeps what it needs of them.
cmsHTRANSFORM transform_for(ByteView profile, std::uint8_t n, cmsUInt32Number format)
{
    const auto hit = std::find_if(t_transforms.begin(), t_transforms.end(), [&](const CachedTransform& c) {
        return c.n == n && std::equal(c.profile.begin(), c.profile.end(), profile.begin(), profile.end());
    });
    if (hit != t_transforms.end()) {
        std::rotate(t_transforms.begin(), hit, hit + 1);
        return t_transforms.front().transform.get();
    }
    if (profile.size() > std::numeric_limits<cmsUInt32Number>::max())
        return nullptr;
    const auto size = static_cast<cmsUInt32Number>(profile.size());
    const Profile input(cmsOpenProfileFromMemTHR(nullptr, profile.data(), size));
    if (!input)
        return nullptr;
    const Profile srgb(cmsCreate_sRGBProfileTHR(nullptr));
    if (!srgb)
        return nullptr;
    Transform transform(
        cmsCreateTransformTHR(nullptr, input.get(), format, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!transform)
        return nullptr;
    ++t_built;
    if (t_transforms.size() >= kCachedTransforms)
        t_transforms.pop_back();
    t_transforms.insert(t_transforms.begin(),
                        CachedTransform{Bytes(profile.begin(), profile.end()), n, std::move(transform)});
    return t_transforms.front().transform.get();
}

std::uint64_t pixel_size(cmsUInt32Number format)
{
    return std::uint64_t{T_CHANNELS(format) + T_EXTRA(format)} * T_BYTES(format);
}

}  // namespace

std::optional<Bytes> icc_to_srgb(ByteView samples, ByteView profile, std::uint8_t n, std::uint32_t width,
                                 std::uint32_t height)
{
    const cmsUInt32Number format = input_format(n);
    if (format == 0 || profile.empty())
        return std::nullopt;
    const std::uint64_t count = std::uint64_t{width} * height;
    const std::optional<std::uint64_t> needed = numeric::checked_mul(count, n);
    const std::optional<std::uint64_t> outSize = numeric::checked_mul(count, 3);
    if (!needed || !outSize || samples.size() < *needed)
        return std::nullopt;
    cmsHTRANSFORM transform = transform_for(profile, n, format);
    if (!transform)
        return std::nullopt;

    Bytes rgb(*outSize, 0);
    const std::uint64_t inPixel = pixel_size(cmsGetTransformInputFormat(transform));
    const std::uint64_t outPixel = pixel_size(cmsGetTransformOutputFormat(transform));
    if (inPixel == 0 || outPixel == 0)
        return std::nullopt;
    const std::uint64_t pixels = std::min({samples.size() / inPixel, rgb.size() / outPixel,
                                           std::uint64_t{std::numeric_limits<cmsUInt32Number>::max()}});
    cmsDoTransform(transform, samples.data(), rgb.data(), static_cast<cmsUInt32Number>(pixels));

    Bytes rgba(numeric::saturating_mul(count, 4));
    for (std::uint64_t i = 0; i < count; ++i) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

std::uint64_t icc_transforms_built()
{
    return t_built;
}

}  // namespace quarnel::image_decoder
