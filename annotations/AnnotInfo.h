#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QRectF>
#include <QString>

// One annotation as listed for the comments panel, the main window's per-page cache and
// the self-test. Travels in queued signals, alone and as a list.
struct AnnotInfo {
    int pageIndex = 0;      // 0-based
    int annotIndex = -1;    // position in PDFium's order when listed; stale after any change to the page
    QString type;           // the creating tool's name when stored, else the subtype's display name
    QString contents;       // /Contents
    QString author;         // /T
    QRectF rect;            // page points of the displayed page, normalised
    QColor color;           // display colour
    bool signatureDraft = false;
    QString uid;            // the annotation's unique id, empty when it has none

    // A note or a text box: text the user edits in place, moved and drawn anew apart from
    // the other kinds.
    bool isNote() const { return type == QLatin1String("FreeText") || type == QLatin1String("Note"); }
};
Q_DECLARE_METATYPE(AnnotInfo)
