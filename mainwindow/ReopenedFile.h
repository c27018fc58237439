#pragma once

#include <memory>
#include <utility>

#include "PdfDocument.h"

class ThumbnailRenderPool;
class TileCacheFile;

// What a reload opens on the pool for its tab while the tab still shows the old file:
// the new file apart from the tab's document, its thumbnail pool (handed to the GUI
// thread) and its disk cache. Taken in by the GUI thread in one step without PDFium.
struct ReopenedFile {
    // The thumbnail pool opened for the tab, retired when nobody took it: also when the
    // result never reaches the tab (the window went first).
    struct Thumbnails {
        ThumbnailRenderPool* pool = nullptr;
        Thumbnails() = default;
        Thumbnails(const Thumbnails&) = delete;
        Thumbnails& operator=(const Thumbnails&) = delete;
        ~Thumbnails();
        ThumbnailRenderPool* take() { return std::exchange(pool, nullptr); }
    };

    std::shared_ptr<PdfDocument::OpenedFile> file;   // never null; not open when the open failed
    std::shared_ptr<Thumbnails> thumbnails;          // never null; its pool null when not opened
    std::shared_ptr<TileCacheFile> tileCache;        // open when its file could be; null when the file did not open
};
