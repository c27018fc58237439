#pragma once

// The side panel's tool numbering, also the page views' current tool. It numbers the
// same tools as AnnotTool differently; the views map it when a shape is committed.
enum class MarkupToolId : int {
    Select = 0,
    Note = 1,
    Line = 2,
    Arrow = 3,
    Rect = 4,
    Ellipse = 5,
    Cloud = 6,
    Text = 7,
    Freehand = 8,
    Highlight = 9,
};
