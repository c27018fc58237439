#include "ReducedPageImage.h"

#include <QDebug>
#include <QElapsedTimer>

int ReducedPageImage::levelFor(QSize source, QSize target)
{
    if (target.width() <= 0 || target.height() <= 0)
        return 0;
    int level = 0;
    QSize size = source;
    while (size.width() >= 2 * target.width() && size.height() >= 2 * target.height()) {
        size = QSize(size.width() / 2, size.height() / 2);
        ++level;
    }
    return level;
}

const QImage& ReducedPageImage::forTarget(const QImage& source, QSize target)
{
    const int level = levelFor(source.size(), target);
    if (level == 0)
        return source;
    if (m_sourceKey == source.cacheKey() && m_level == level && !m_reduced.isNull())
        return m_reduced;

    QElapsedTimer timer;
    timer.start();
    // Halving step by step: each step averages 2 x 2 pixels, as a mipmap level does.
    QImage image = source;
    for (int i = 0; i < level; ++i)
        image = image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The format the painter blends fastest.
    m_reduced = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_sourceKey = source.cacheKey();
    m_level = level;
    qDebug() << "[perf] cont reduce level=" << level << "size=" << m_reduced.size() << "ms=" << timer.elapsed();
    return m_reduced;
}
