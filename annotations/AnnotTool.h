#pragma once

#include <QMetaType>

// The markup tool numbers used when a markup annotation is created.
enum class AnnotTool : int {
    Select = 0,
    Comment = 1,
    Highlight = 2,
    Underline = 3,
    Strikethrough = 4,
    Arrow = 5,
    Rectangle = 6,
    Ellipse = 7,
    Line = 8,
    Freehand = 9,
    Stamp = 10,
    Cloud = 11,
};
Q_DECLARE_METATYPE(AnnotTool)
