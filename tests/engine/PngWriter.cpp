/*
 * Builds a PNG in memory from RGBA pixels and can write it to disk. encode_rgba puts a filter byte
 * before each row, deflates all rows as one zlib stream and frames header, data and end mark with
 * put_chunk, whose numbers put_u32 writes. An empty result stands for failure, and write_rgba then
 * leaves the disk untouched.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace png_writer {

namespace {

// Highest byte first, as PNG wants its numbers: 256 becomes 0, 0, 1, 0.
void put_u32(quarnel::Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(quarnel::Bytes& out, const char (&type)[5], const quarnel::Bytes& data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length, which the CRC leaves out. The type's closing NUL is not copied
    // either.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data.
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

quarnel::Bytes encode_rgba(const quarnel::Bytes& rgba, std::uint32_t width, std::uint32_t height)
{
    // In 64 bits, so that width * 4 cannot wrap.
    const std::uint64_t row = std::uint64_t{width} * 4;
    if (rgba.size() != row * height)
        return {};
    // Each row starts with filter type 0 (none).
    quarnel::Bytes raw;
    raw.reserve(static_cast<std::size_t>((row + 1) * height));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                   rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    // The worst-case size goes in as the capacity; compress2 replaces it with the bytes used, and
    // the resize below trims to that.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    quarnel::Bytes compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};
    compressed.resize(compressedSize);

    quarnel::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    quarnel::Bytes header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", {});
    return png;
}

bool write_rgba(const std::string& path, const quarnel::Bytes& rgba, std::uint32_t width, std::uint32_t height)
{
    const quarnel::Bytes png = encode_rgba(rgba, width, height);
    if (png.empty())
        return false;
    // Passing an error code keeps create_directories from throwing. Its value is not read: without
    // the directory the stream fails to open, and the result is false.
    std::error_code error;
    const std::filesystem::path target(path);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

}  // namespace png_writer
