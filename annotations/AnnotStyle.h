#pragma once

#include <QColor>
#include <QMetaType>
#include <QString>

// The markup style of the main window and of new markup annotations.
struct AnnotStyle {
    QColor color = Qt::red;              // stroke colour
    QColor fillColor = Qt::transparent;  // interior colour; none while its alpha is 0
    float lineWidth = 2.0f;              // border width in points
    float opacity = 1.0f;                // alpha of the stroke colour
    float fontSize = 11.0f;              // font size of a new inline note
    QString fontFamily;                  // carried, not read
};
Q_DECLARE_METATYPE(AnnotStyle)
