/*
 * Picks how often a page image should be halved for its drawn size and keeps one such copy, tied
 * to its source by cacheKey(). A caller asks needsCopy(), runs reduce() on what jobFor() returns
 * and hands the result to adopt(); toDraw() then finds it.
 */
#include "ReducedPageImage.h"

#include <QDebug>
#include <QElapsedTimer>

int ReducedPageImage::levelFor(QSize source, QSize target)
{
    if (target.width() <= 0 || target.height() <= 0)
        return 0;
    int level = 0;
    QSize size = source;
    // Both dimensions must allow the halving: 2000 x 3000 for 450 x 700 passes 1000 x 1500 and
    // stops at 500 x 750, level 2.
    while (size.width() >= 2 * target.width() && size.height() >= 2 * target.height()) {
        size = QSize(size.width() / 2, size.height() / 2);
        ++level;
    }
    return level;
}

const QImage& ReducedPageImage::toDraw(const QImage& source, QSize target) const
{
    if (levelFor(source.size(), target) == 0 || levelHeld(source) == 0)
        return source;
    return m_reduced;
}

bool ReducedPageImage::needsCopy(const QImage& source, QSize target) const
{
    const int level = levelFor(source.size(), target);
    return level > 0 && levelHeld(source) != level;
}

ReducedPageImage::Job ReducedPageImage::jobFor(const QImage& source, QSize target) const
{
    Job job;
    job.sourceKey = source.cacheKey();
    job.level = levelFor(source.size(), target);
    const int held = levelHeld(source);
    // Only a finer copy can serve as a start: level 1 held and 3 needed leaves two halvings. A
    // coarser one has lost detail, so the source is used.
    if (held > 0 && held < job.level) {
        job.from = m_reduced;
        job.halvings = job.level - held;
    } else {
        job.from = source;
        job.halvings = job.level;
    }
    return job;
}

void ReducedPageImage::adopt(const QImage& source, const Job& job, QImage reduced)
{
    // The page image may have changed while the job ran; a result for the old one is dropped and
    // the held copy stays.
    if (source.cacheKey() != job.sourceKey || reduced.isNull())
        return;
    m_reduced = std::move(reduced);
    m_sourceKey = job.sourceKey;
    m_level = job.level;
}

int ReducedPageImage::levelHeld(const QImage& source) const
{
    return !m_reduced.isNull() && m_sourceKey == source.cacheKey() ? m_level : 0;
}

QImage ReducedPageImage::reduce(QImage from, int halvings)
{
    QElapsedTimer timer;
    timer.start();
    // Halving step by step: each step averages 2 x 2 pixels, as a mipmap level does.
    for (int i = 0; i < halvings; ++i)
        from = from.scaled(from.width() / 2, from.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The format the painter blends fastest.
    from = std::move(from).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qDebug() << "[perf] cont reduce halvings=" << halvings << "size=" << from.size() << "ms=" << timer.elapsed();
    return from;
}
