#pragma once

#include <QString>
#include <QtGlobal>

// One stored translation: the trimmed text and when it was stored (seconds since the
// Unix epoch, UTC). Older entries are evicted first.
struct TranslationCacheEntry
{
    QString text;
    qint64 ts = 0;
};
