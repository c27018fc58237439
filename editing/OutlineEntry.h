#pragma once

#include <QString>

// One entry of a flattened outline: a titled item that points to a page.
struct OutlineEntry
{
    int pageIndex = 0;   // 0 or more
    QString title;       // never empty
};
