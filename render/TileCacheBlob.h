#pragma once

#include <QByteArray>
#include <QImage>

// The encoding of one image in the disk cache: a 24-byte header (magic "VCZ1", then
// width, height, bytes per line, QImage format and row filter as little-endian 32-bit
// integers) followed by one zstd frame of the scanlines, each stored as its difference
// to the row above (filter 1; filter 0 stores them as they are), with the frame's content
// size and checksum.
//
// Raw pixels at zstd's fastest levels decode several times faster than the page renders
// and encode in a few tens of milliseconds, where PNG took hundreds for both; on rendered
// pages the blob stays close to the PNG's size. The checksum makes a damaged blob fail to
// decode instead of showing wrong pixels.
namespace tilecacheblob {

constexpr int kHeaderSize = 24;
// Larger than any image the program stores (full quality is 4000 pixels on the long side).
constexpr int kMaxSide = 16384;

// Encodes a copy converted to a 32-bit format when the image has another one. Empty for
// a null image or one larger than kMaxSide on a side.
QByteArray encode(const QImage& image);

// The image, or a null image when the bytes are not a complete, undamaged blob. Every
// length and size in them is checked before use: the file comes from a shared directory.
QImage decode(const QByteArray& blob);

}  // namespace tilecacheblob
