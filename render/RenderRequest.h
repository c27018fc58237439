#pragma once

// The parameters of one whole-page render, made by the renderer on the GUI thread and
// handed by value to the task that runs it.
struct RenderRequest {
    int pageIndex = 0;
    double scale = 1.0;          // requested view scale, pixels per page point
    bool annotations = true;     // PDFium draws the page's annotations into the bitmap
    bool fullQuality = false;    // 4000 pixels on the long side whatever the scale
    int generation = 0;          // counter value the request was made under
};
