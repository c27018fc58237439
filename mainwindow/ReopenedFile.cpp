#include "ReopenedFile.h"

#include "ThumbnailRenderPool.h"

ReopenedFile::Thumbnails::~Thumbnails()
{
    // Nobody took it (the tab or the window went first): it goes without a wait, once its
    // worker has ended.
    if (pool)
        pool->retire();
}
