#pragma once

#include <QImage>

#include <vector>

// The reduced levels of a page image (MipLevels.h), made on the thread that read or
// rendered the image, before it is handed to the GUI thread: the single-page view shows a
// new page from the level its drawn size needs, and making that level from a 4000-pixel
// image in the frame held a page flip up for tens of milliseconds under a software OpenGL
// driver. The view takes the levels of the image it uploads by the image's cache key; an
// image whose levels are not here (converted, scaled, or its set pushed out) has them
// made in the frame as before.
//
// Sets are handed out once. Only the newest kKept sets are kept, so that sets nobody takes
// (a page flown past before it was painted) cost at most that many; clear() drops them all.
//
// Every function may be called from any thread.
class PageLevelStore
{
public:
    // Sets kept at most: the page flipped to and the one flipped past just before it.
    static constexpr int kKept = 2;
    // Images with a shorter long side are reduced in the frame: the work is small there.
    static constexpr int kMinLongSide = 1600;

    // Pool threads: makes the levels of image when it is large enough, and keeps them for
    // the view that uploads it. Does nothing for other images.
    static void prepare(const QImage& image);
    // The levels made for image (the same cache key and size), the finest first, handed out
    // once; empty when there are none.
    static std::vector<QImage> take(const QImage& image);
    // Sets kept now.
    static int size();
    static void clear();
};
