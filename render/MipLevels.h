#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

class QImage;

// The filter that makes each mipmap level of a page texture from the level above, in
// integers, so that the view's shader and the processor give the same bytes: a level built
// whole on the graphics side and one patched over an edited rectangle on the processor
// side never differ.
//
// A level has half the size of the one above, rounded down (at least 1). Each of its
// pixels is a bilinear sample of the level above at the pixel's centre, with weights in
// 256ths: where a side is even, the plain average of two texels; where it is odd, the
// sample that keeps each texel where a sampler expects it, so that the levels of a page
// with odd sides do not drift towards its top-left corner. The view's mipmap shader
// computes exactly this; the two must be changed together.
namespace miplevels {

// The size of the level below one of this size.
QSize next(QSize size);

// The number of levels of a texture of this size, the full-size one included.
int count(QSize size);

// Where pixel x of a level of dst pixels samples the level of src pixels above it: its
// two texels and the weight of the second (0 to 255).
struct Tap {
    int first;
    int second;
    int weight;
};
Tap tap(int x, int src, int dst);

// The pixels of the level below that read any pixel of rect (in the level above); next is
// the size of the level below. A pixel x reads nothing outside 2x .. 2x + 2 above it.
QRect affectedBelow(const QRect& rect, QSize next);

// Writes the pixels of rect of the level below (size next(srcSize)) from the level above.
// Both hold four bytes per pixel; rows are the given number of bytes apart.
void downsample(const uint8_t* src, qsizetype srcStride, QSize srcSize, uint8_t* dst, qsizetype dstStride,
                const QRect& rect);

// Makes every level below image (four bytes per pixel) into levels, one image per level,
// the finest first. Images already in levels of the right size that nobody else holds are
// written over. The rows of each level are spread over the calling thread and the idle
// threads of a small pool of their own (never waiting for a busy one). False when memory
// for a level ran out; levels is then left as it was.
bool makeChain(const QImage& image, std::vector<QImage>& levels);

}  // namespace miplevels
