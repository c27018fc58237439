/*
 * Builds reduced levels outside the lock and parks them in a short queue until the image they
 * belong to claims them. prepare() adds at the back and evicts from the front; take() moves a
 * match out and erases its entry. One mutex guards the queue.
 */
#include "PageLevelStore.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <deque>

#include "MipLevels.h"

namespace {

struct LevelSet {
    qint64 key = 0;
    QSize size;
    std::vector<QImage> levels;
};

// The sets kept, oldest first; guarded by storeMutex.
QMutex storeMutex;
std::deque<LevelSet>& sets()
{
    static std::deque<LevelSet> kept;
    return kept;
}

}  // namespace

void PageLevelStore::prepare(const QImage& image)
{
    // The chain builder reads four bytes per pixel, hence the depth test.
    if (image.isNull() || image.depth() != 32 || std::max(image.width(), image.height()) < kMinLongSide)
        return;
    LevelSet set{image.cacheKey(), image.size(), {}};
    if (!miplevels::makeChain(image, set.levels))
        return;
    std::deque<LevelSet> dropped;   // freed after the lock
    // Declared after dropped, so it is destroyed first and the mutex is free before the evicted
    // pixels are.
    QMutexLocker lock(&storeMutex);
    std::deque<LevelSet>& kept = sets();
    kept.push_back(std::move(set));
    while (kept.size() > size_t(kKept)) {
        dropped.push_back(std::move(kept.front()));
        kept.pop_front();
    }
}

std::vector<QImage> PageLevelStore::take(const QImage& image)
{
    if (image.isNull())
        return {};
    std::vector<QImage> levels;
    QMutexLocker lock(&storeMutex);
    std::deque<LevelSet>& kept = sets();
    // QImage changes its cache key when its pixels are modified, so an image edited since
    // prepare() finds nothing.
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const LevelSet& set) {
        return set.key == image.cacheKey() && set.size == image.size();
    });
    if (found == kept.end())
        return {};
    levels = std::move(found->levels);
    kept.erase(found);
    return levels;
}

int PageLevelStore::size()
{
    QMutexLocker lock(&storeMutex);
    return int(sets().size());
}

void PageLevelStore::clear()
{
    std::deque<LevelSet> dropped;
    QMutexLocker lock(&storeMutex);
    dropped.swap(sets());
}
