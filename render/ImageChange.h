#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// A page image made from an earlier one by drawing part of the page again carries, as
// image text, which image it was made from (its cache key) and the rectangle drawn. A
// view still holding that earlier image then knows what changed without comparing twelve
// million pixels; any other holder learns nothing and compares.
namespace imagechange {

inline const QString kBaseKey = QStringLiteral("velmora-changed-from");
inline const QString kAreaKey = QStringLiteral("velmora-changed-area");

// Records on image that it equals base outside area. Call before image is shared.
inline void mark(QImage& image, const QImage& base, const QRect& area)
{
    image.setText(kBaseKey, QString::number(base.cacheKey()));
    image.setText(kAreaKey,
                  QStringLiteral("%1 %2 %3 %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()));
}

// The rectangle outside which image equals the image whose cache key is baseKey, when image
// was marked as made from it; no value otherwise.
inline std::optional<QRect> areaSince(const QImage& image, qint64 baseKey)
{
    bool ok = false;
    const qint64 from = image.text(kBaseKey).toLongLong(&ok);
    if (!ok || from != baseKey)
        return std::nullopt;
    const QStringList parts = image.text(kAreaKey).split(QLatin1Char(' '));
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return QRect(v[0], v[1], v[2], v[3]) & image.rect();
}

}  // namespace imagechange
