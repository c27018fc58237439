#pragma once

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QImage>

#include <memory>
#include <optional>

#include "PdfiumApi.h"
#include "RenderRequest.h"

class PdfDocument;
class QuarnelGate;
struct QuarnelDoc;

// Shared by the renderer and its tasks: the renderer moves a counter to make every task
// made under an older value stale. An empty pointer counts as stale.
using GenerationCounter = std::shared_ptr<QAtomicInt>;
// The engine's opened copy of a document; empty when none is attached.
using EngineDocument = std::shared_ptr<QuarnelDoc>;

// Process-wide count of started PDFium page renders (a progressive render counts once).
extern QAtomicInt renderCallCount;

namespace rendertask {

inline bool isStale(const GenerationCounter& counter, int generation)
{
    return !counter || counter->loadAcquire() != generation;
}

// The current thread's id written as a pointer, for log lines.
const void* threadTag();

struct PixelSize {
    int width = 1;
    int height = 1;
    double scale = 1.0;   // pixels per point actually used
};

// Size of a whole-page render of a page of w x h points: 4000 pixels on the long side
// with full quality, else the view scale capped at 400 pixels.
PixelSize wholePageSize(double w, double h, bool fullQuality, double scale);

// A copy of a progressive render's target, for a partial image while PDFium still draws
// into the target. A page-sized copy goes into the memory of an earlier partial image that
// nobody holds any more: faulting in tens of megabytes of fresh pages costs more than the
// copy itself. One such block is kept for the next copy between renders. Any thread.
QImage partialCopy(const QImage& source);
// The bytes of the block kept for the next partial copy (0 when none is kept), and its
// release: memory a page cache counts within its budget and gives back before it lets a
// page go, since the next copy merely makes a new block. Any thread.
size_t keptCopyBlockBytes();
void releaseKeptCopyBlock();
// A block is kept only while a renderer exists to make the next copy: each renderer holds
// the keeping from its construction to its destruction, and when the last one lets go
// (every document closed) the kept block is given back and a partial image let go later
// is not kept. Any thread.
void holdCopyBlockKeeping();
void releaseCopyBlockKeeping();

// PDFium's pause callback for a render done in slices: asks to pause once budgetMs have
// passed since clock was (re)started, which the caller does before each slice.
struct TimedPause : IFSDK_PAUSE {
    QElapsedTimer clock;
    qint64 budgetMs;
    explicit TimedPause(qint64 budget) : budgetMs(budget)
    {
        version = 1;
        NeedToPauseNow = &TimedPause::spent;
        user = nullptr;
    }
    static FPDF_BOOL spent(IFSDK_PAUSE* self)
    {
        const auto* pause = static_cast<TimedPause*>(self);
        return pause->clock.elapsed() >= pause->budgetMs;
    }
};

// A white ARGB32 image and a PDFium bitmap drawing straight into its memory. The image
// must outlive the bitmap. PDFium mutex held for the bitmap.
QImage whiteTarget(int width, int height);
FPDF_BITMAP wrapImage(QImage& image);
int renderFlags(bool annotations);
// The flags the page renders draw their form layer with.
constexpr int kFormLayerFlags = FPDF_ANNOT | FPDF_RENDER_LIMITEDIMAGECACHE;

// Draws the page's form widgets (filled fields, signature stamps) over a render at the
// same origin and size: PDFium's page render leaves them out, so every render that shows a
// page calls this once its content is complete. The form environment lives for this call
// only, so nothing of it is kept while the mutex is free. PDFium mutex held; does nothing
// for a document without a form. flags: PDFium render flags (FPDF_ANNOT also draws open
// pop-ups).
void drawFormFields(FPDF_DOCUMENT document, FPDF_BITMAP bitmap, FPDF_PAGE page, int startX, int startY,
                    int sizeX, int sizeY, int flags = kFormLayerFlags);
void drawFormFields(PdfDocument* document, FPDF_BITMAP bitmap, FPDF_PAGE page, int startX,
                    int startY, int sizeX, int sizeY);

// The engine branch of the whole-page tasks: an image the engine drew and the checks
// accepted (RGBA8888), or a null image when PDFium is to render the page. Runs on a pool
// thread without the PDFium mutex.
QImage engineRender(const RenderRequest& request, QuarnelDoc* engine, QuarnelGate* gate);

// What a whole-page task reports from the engine branch: no value when PDFium is to
// render the page; otherwise the image to report (ARGB32), null when the request went
// stale meanwhile. Records the engine's success with the gate.
std::optional<QImage> engineResult(const RenderRequest& request, QuarnelDoc* engine, QuarnelGate* gate,
                                   const GenerationCounter& generation);

}  // namespace rendertask
