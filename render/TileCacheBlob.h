#pragma once

#include <QByteArray>
#include <QImage>

// The encoding of one image in the disk cache. A 32-byte header of little-endian 32-bit
// integers: magic "VCZ1", width, height, bytes per line, QImage format, row filter, rows
// per band and band count; then the compressed size of each band; then one zstd frame
// per band of rows, each with its content size and checksum. With filter 1 every row
// but a band's first is stored as its difference to the row above; filter 0 stores rows
// as they are.
//
// Raw pixels at zstd's fastest level encode in tens of milliseconds where PNG took
// seconds, and bands that depend on nothing outside themselves decode on several threads
// at once: a full page comes back in a fraction of its render time. The checksums make a
// damaged blob fail to decode instead of showing wrong pixels.
namespace tilecacheblob {

constexpr int kHeaderSize = 32;
// Larger than any image the program stores (full quality is 4000 pixels on the long side).
constexpr int kMaxSide = 16384;

// Encodes a copy converted to a 32-bit format when the image has another one. Empty for
// a null image or one larger than kMaxSide on a side.
QByteArray encode(const QImage& image);

// The image, or a null image when the bytes are not exactly one complete, undamaged
// blob. Every length and size in them is checked before use: the file comes from a
// shared directory. Any thread; decodes the bands on a small pool of its own.
QImage decode(const QByteArray& blob);

// The length of the blob that starts at data, from its header and band table, or -1 when
// they are not those of a blob that fits in the available bytes.
qsizetype blobLength(const char* data, qsizetype available);

}  // namespace tilecacheblob
