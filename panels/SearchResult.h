#pragma once

#include <QMetaType>
#include <QRectF>
#include <QString>

// One hit of the full-text search, shared by the search, the Search tab, the side panel,
// the main window and the page views.
struct SearchResult
{
    int pageIndex = 0;   // 0-based
    // Box around all characters of the hit, in points on the page as displayed (origin
    // top-left, y down, rotation applied), normalised.
    QRectF rect;
    // The page text from 20 characters before the hit to 20 after it, trimmed.
    QString context;
};

Q_DECLARE_METATYPE(SearchResult)
