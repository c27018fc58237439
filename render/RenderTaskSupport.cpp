#include "RenderTaskSupport.h"

#include <QDebug>
#include <QThread>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "QuarnelGate.h"
#include "quarnel.h"

QAtomicInt renderCallCount{0};

namespace rendertask {

const void* threadTag()
{
    return reinterpret_cast<const void*>(QThread::currentThreadId());
}

PixelSize wholePageSize(double w, double h, bool fullQuality, double scale)
{
    const double longSide = std::max(w, h);
    const double target = fullQuality ? double(PdfRenderer::kFullQualityLongSide)
                                      : std::min(scale * longSide, double(PdfRenderer::kLowResLongSide));
    PixelSize size;
    size.scale = longSide < 1 ? target : target / longSide;
    size.width = std::max(1, static_cast<int>(std::trunc(w * size.scale)));
    size.height = std::max(1, static_cast<int>(std::trunc(h * size.scale)));
    return size;
}

namespace {

// Below this a partial image is copied the ordinary way: there is little to fault in.
constexpr size_t kRecycledCopyMinBytes = size_t(4) << 20;

struct CopyBlock {
    void* memory = nullptr;
    size_t bytes = 0;
};

// The block kept for the next partial copy, behind its own mutex. Never destroyed, so that
// a partial image released during the program's exit still finds it.
struct SpareBlock {
    std::mutex mutex;
    CopyBlock block;   // guarded by mutex; no memory when none is kept
    int holders = 0;   // guarded by mutex; renderers that may make another copy
};

SpareBlock& spareBlock()
{
    static auto* spare = new SpareBlock;
    return *spare;
}

CopyBlock takeBlock(size_t bytes)
{
    CopyBlock taken;
    {
        std::lock_guard<std::mutex> lock(spareBlock().mutex);
        std::swap(taken, spareBlock().block);
    }
    if (taken.memory && taken.bytes >= bytes)
        return taken;
    if (taken.memory)
        munmap(taken.memory, taken.bytes);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return {};
    return {memory, bytes};
}

// Cleanup of a partial image on whichever thread drops its last reference: the larger of
// it and the kept block stays for the next copy. Its pages are marked free, so that the
// kernel may take them back under memory pressure instead of a render paying for them,
// while a copy that comes first writes into them without faulting.
void releaseBlock(void* info)
{
    const CopyBlock* returned = static_cast<CopyBlock*>(info);
    CopyBlock released = *returned;
    delete returned;
#ifdef MADV_FREE
    (void)madvise(released.memory, released.bytes, MADV_FREE);
#endif
    {
        std::lock_guard<std::mutex> lock(spareBlock().mutex);
        CopyBlock& kept = spareBlock().block;
        if (spareBlock().holders > 0 && released.bytes > kept.bytes)
            std::swap(released, kept);
    }
    if (released.memory)
        munmap(released.memory, released.bytes);
}

}  // namespace

size_t keptCopyBlockBytes()
{
    std::lock_guard<std::mutex> lock(spareBlock().mutex);
    return spareBlock().block.bytes;
}

void releaseKeptCopyBlock()
{
    CopyBlock released;
    {
        std::lock_guard<std::mutex> lock(spareBlock().mutex);
        std::swap(released, spareBlock().block);
    }
    if (released.memory)
        munmap(released.memory, released.bytes);
}

void holdCopyBlockKeeping()
{
    std::lock_guard<std::mutex> lock(spareBlock().mutex);
    ++spareBlock().holders;
}

void releaseCopyBlockKeeping()
{
    CopyBlock released;
    {
        std::lock_guard<std::mutex> lock(spareBlock().mutex);
        if (--spareBlock().holders > 0)
            return;
        std::swap(released, spareBlock().block);
    }
    if (released.memory)
        munmap(released.memory, released.bytes);
}

QImage partialCopy(const QImage& source)
{
    const size_t bytes = size_t(source.sizeInBytes());
    if (source.isNull() || bytes < kRecycledCopyMinBytes)
        return source.copy();
    const CopyBlock block = takeBlock(bytes);
    if (!block.memory)
        return source.copy();
    std::memcpy(block.memory, source.constBits(), bytes);
    return QImage(static_cast<uchar*>(block.memory), source.width(), source.height(), source.bytesPerLine(),
                  source.format(), &releaseBlock, new CopyBlock(block));
}

QImage whiteTarget(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

FPDF_BITMAP wrapImage(QImage& image)
{
    if (image.isNull())
        return nullptr;
    return FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRA, image.bits(),
                               static_cast<int>(image.bytesPerLine()));
}

int renderFlags(bool annotations)
{
    return FPDF_RENDER_LIMITEDIMAGECACHE | (annotations ? FPDF_ANNOT : 0);
}

void drawFormFields(FPDF_DOCUMENT document, FPDF_BITMAP bitmap, FPDF_PAGE page, int startX, int startY,
                    int sizeX, int sizeY, int flags)
{
    if (!document || !bitmap || !page || FPDF_GetFormType(document) == FORMTYPE_NONE)
        return;
    FPDF_FORMFILLINFO info{};
    info.version = 2;
    pdfium::ScopedFormHandle form(FPDFDOC_InitFormFillEnvironment(document, &info));
    if (!form)
        return;
    FORM_OnAfterLoadPage(page, form.get());
    FPDF_FFLDraw(form.get(), bitmap, page, startX, startY, sizeX, sizeY, 0, flags);
    FORM_OnBeforeClosePage(page, form.get());
}

void drawFormFields(PdfDocument* document, FPDF_BITMAP bitmap, FPDF_PAGE page, int startX,
                    int startY, int sizeX, int sizeY)
{
    if (document)
        drawFormFields(document->handle(), bitmap, page, startX, startY, sizeX, sizeY);
}

QImage engineRender(const RenderRequest& request, QuarnelDoc* engine, QuarnelGate* gate)
{
    const int page = request.pageIndex;
    // The engine draws a page with its annotations: a page the views draw them over is
    // left to PDFium, which can leave them out.
    if (!engine || !(request.scale <= 0.16) || page < 0 || !request.annotations)
        return {};
    if (gate && (gate->engineOff() || gate->isPageDisabled(page)))
        return {};
    if (quarnel_page_count(engine) == 0)
        return {};

    double w = 0, h = 0;
    if (!quarnel_page_size(engine, static_cast<uint32_t>(page), &w, &h) || !(w > 0) || !(h > 0)) {
        if (gate)
            gate->recordFailure(page);
        qDebug() << "[Renderer]   QuarnelPDF page_size FAILED for page" << page;
        return {};
    }
    if (std::max(w, h) > 8000) {
        if (gate)
            gate->disablePage(page);
        qDebug() << "[Renderer]   QuarnelPDF skip oversized page" << page << "(" << w << "x" << h << ")";
        return {};
    }

    int pw = std::max(1, static_cast<int>(std::trunc(w * request.scale)));
    int ph = std::max(1, static_cast<int>(std::trunc(h * request.scale)));
    const int cap = request.fullQuality ? PdfRenderer::kFullQualityLongSide : PdfRenderer::kLowResLongSide;
    if (std::max(pw, ph) > cap) {
        const double f = double(cap) / std::max(pw, ph);
        pw = std::max(1, static_cast<int>(std::trunc(pw * f)));
        ph = std::max(1, static_cast<int>(std::trunc(ph * f)));
    }
    qDebug() << "[Renderer]   QuarnelPDF page=" << page << "ptSize=(" << w << "x" << h << ")"
             << "px=(" << pw << "x" << ph << ")";

    QImage image(pw, ph, QImage::Format_RGBA8888);
    const int32_t status = image.isNull()
                               ? QUARNEL_RENDER_FAILED
                               : quarnel_render_page_status(engine, static_cast<uint32_t>(page),
                                                            static_cast<uint32_t>(pw), static_cast<uint32_t>(ph),
                                                            image.bits());
    const bool ok = status != QUARNEL_RENDER_FAILED;
    qDebug() << "[Renderer]   QuarnelPDF render ok=" << ok;
    if (status == QUARNEL_RENDER_INCOMPLETE) {
        // The engine left part of the page out (a budget, or something it does not draw).
        // A page that lacked memory only because other renders of the document held it has
        // already run again alone inside the engine, so this holds for the page by itself:
        // PDFium draws the page, now and on every later request, and nothing of the
        // engine's image is kept. This is no failure of the engine.
        if (gate)
            gate->disablePage(page);
        qDebug() << "[Renderer]   -> QuarnelPDF page incomplete, fallback to PDFium page" << page;
        return {};
    }
    if (!ok || image.isNull()) {
        if (gate)
            gate->recordFailure(page);
        qDebug() << "[Renderer]   -> QuarnelPDF FAILED, fallback to PDFium page" << page;
        return {};
    }

    // A blank or nearly black result means the engine lost the page's content: sample up
    // to 511 pixels and let PDFium render when it looks like that.
    const qint64 n = qint64(pw) * ph;
    const qint64 step = n < 512 ? 1 : n / 256;
    qint64 examined = 0, nonWhite = 0, dark = 0;
    for (qint64 i = 0; i < n; i += step) {
        const int x = static_cast<int>(i % pw), y = static_cast<int>(i / pw);
        const uchar* px = image.constScanLine(y) + 4 * x;
        ++examined;
        if (px[0] != 0xff || px[1] != 0xff || px[2] != 0xff)
            ++nonWhite;
        if (int(px[0]) + px[1] + px[2] < 60)
            ++dark;
    }
    if (double(dark) / double(examined) > 0.6 || nonWhite <= 2) {
        if (gate)
            gate->recordFailure(page);
        return {};
    }
    return image;
}

std::optional<QImage> engineResult(const RenderRequest& request, QuarnelDoc* engine, QuarnelGate* gate,
                                   const GenerationCounter& generation)
{
    const QImage image = engineRender(request, engine, gate);
    if (image.isNull())
        return std::nullopt;
    if (isStale(generation, request.generation))
        return QImage();
    if (gate)
        gate->recordSuccess();
    qDebug() << "[Renderer]   -> USING QuarnelPDF for page" << request.pageIndex;
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace rendertask
