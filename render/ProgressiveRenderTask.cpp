/*
 * Renders one page on a pool thread, trying the engine first and falling back to PDFium. The
 * PDFium path opens page and bitmap under the mutex, draws a first slice, then takes the mutex
 * anew for each further slice and once more to close. The status left by each slice decides
 * whether to go on, to draw the form layer and what to report. The generation counter is checked
 * before each costly step, and a task that has been overtaken still ends with finished() and a
 * null image.
 */
#include "ProgressiveRenderTask.h"

#include <QDebug>

#include "LongLockTimer.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "QuarnelGate.h"

using namespace rendertask;

namespace {

// How long one slice may hold the PDFium lock before PDFium pauses.
constexpr int kSliceMs = 50;

}  // namespace

ProgressiveRenderTask::ProgressiveRenderTask(PdfRenderer* renderer, PdfDocument* document,
                                             GenerationCounter generation, EngineDocument engine,
                                             RenderRequest request, std::shared_ptr<QuarnelGate> gate)
    : m_renderer(renderer), m_document(document), m_request(request),
      m_generation(std::move(generation)), m_engine(std::move(engine)), m_gate(std::move(gate))
{
    setAutoDelete(true);
}

ProgressiveRenderTask::~ProgressiveRenderTask()
{
    // run() nulls both handles after closing them, so a task deleted from the queue gets past here
    // without waiting for the mutex.
    if (m_bitmap || m_page) {
        PdfiumLocker lock;
        if (m_bitmap)
            FPDFBitmap_Destroy(m_bitmap);
        if (m_page)
            FPDF_ClosePage(m_page);
    }
    if (!m_ran && m_discardCounter)
        m_discardCounter->fetchAndSubOrdered(1);
}

QImage ProgressiveRenderTask::partialImage() const
{
    // While PDFium still draws into the target the receiver needs its own pixels; once
    // the render is done the pixels no longer change and sharing them is enough.
    return m_status == FPDF_RENDER_DONE ? m_target : partialCopy(m_target);
}

void ProgressiveRenderTask::finishFormLayer()
{
    // In the same hold as the slice that completed the page: the form environment is made
    // and let go within it, and no image of the finished render has been handed out yet
    // (a done render's partial image shares the target's pixels).
    if (m_status == FPDF_RENDER_DONE && m_document)
        drawFormFields(m_document, m_bitmap, m_page, 0, 0, m_width, m_height);
}

void ProgressiveRenderTask::run()
{
    // Set before anything else, so that a run dropped as stale also counts as run and the
    // destructor leaves the discard counter alone.
    m_ran = true;
    runOnPoolThread();
}

void ProgressiveRenderTask::runOnPoolThread()
{
    const int page = m_request.pageIndex;
    const int gen = m_request.generation;
    if (isStale(m_generation, gen)) {
        qDebug() << "[perf] drop page=" << page << "reason=genMismatch" << "fullQuality=" << m_request.fullQuality
                 << "thread=" << threadTag();
        emit finished(page, QImage());
        return;
    }
    qDebug() << "[perf] progressive start page=" << page << "scale=" << m_request.scale
             << "fullQuality=" << m_request.fullQuality << "thread=" << threadTag();

    // A set result ends the task without PDFium, even when it holds a null image because the
    // generation moved on; only an empty optional falls through.
    if (const auto engineImage = engineResult(m_request, m_engine.get(), m_gate.get(), m_generation)) {
        emit finished(page, *engineImage);
        return;
    }

    QElapsedTimer total;
    total.start();
    // Outlives the locked block because later slices reuse it. Its clock starts only once the
    // mutex is held, so waiting does not eat into a slice's time.
    TimedPause pause(kSliceMs);
    {
        LongLockTimer lock("ProgressiveRenderTask::Start");
        // Checked again because the wait for the mutex may have been long.
        if (isStale(m_generation, gen)) {
            qDebug() << "[perf] drop page=" << page << "reason=genMismatchPreStart";
            emit finished(page, QImage());
            return;
        }
        m_page = m_renderer->loadPage(page);
        if (!m_page) {
            emit finished(page, QImage());
            return;
        }
        const double w = FPDF_GetPageWidth(m_page);
        const double h = FPDF_GetPageHeight(m_page);
        if (m_document)
            m_document->updatePageSize(page, w, h);
        // At full quality a 500 x 1000 point page gets scale 4000 / 1000 = 4 and 2000 x 4000
        // pixels. The scale can differ from the requested one, so partial images carry this one.
        const PixelSize size = wholePageSize(w, h, m_request.fullQuality, m_request.scale);
        m_width = size.width;
        m_height = size.height;
        m_renderScale = size.scale;
        m_target = whiteTarget(m_width, m_height);
        // The bitmap draws straight into m_target's pixels, so m_target must stay in place until
        // the bitmap is destroyed.
        m_bitmap = wrapImage(m_target);
        if (m_bitmap) {
            renderCallCount.fetchAndAddOrdered(1);
            pause.clock.start();
            m_status = FPDF_RenderPageBitmap_Start(m_bitmap, m_page, 0, 0, m_width, m_height, 0,
                                                   renderFlags(m_request.annotations), &pause);
            finishFormLayer();
        } else {
            m_status = FPDF_RENDER_FAILED;
        }
    }

    // The first slice is shown at once, whatever the 200 ms spacing used in the loop below.
    if (m_status == FPDF_RENDER_TOBECONTINUED || m_status == FPDF_RENDER_DONE) {
        emit pagePartial(page, m_renderScale, partialImage());
        qDebug() << "[perf] slice ms=" << total.elapsed() << "page=" << page;
    }
    m_partialTimer.start();

    while (m_status == FPDF_RENDER_TOBECONTINUED) {
        if (isStale(m_generation, gen)) {
            qDebug() << "[perf] drop page=" << page << "reason=genMismatchMid progressive";
            // The status stays at "to be continued", so the render is still closed below.
            break;
        }
        {
            LongLockTimer lock("ProgressiveRenderTask::Continue");
            pause.clock.restart();
            m_status = FPDF_RenderPage_Continue(m_page, &pause);
            finishFormLayer();
        }
        // Each unfinished partial costs a copy of the whole image, so with 50 ms slices only about
        // every fourth is sent; completion is sent regardless of the timer.
        if (m_status == FPDF_RENDER_DONE
            || (m_status == FPDF_RENDER_TOBECONTINUED && m_partialTimer.elapsed() >= 200)) {
            emit pagePartial(page, m_renderScale, partialImage());
            if (m_status == FPDF_RENDER_TOBECONTINUED)
                m_partialTimer.restart();
            qDebug() << "[perf] slice ms=" << total.elapsed() << "page=" << page;
        }
    }

    // Read once, so the last partial and the final report agree even if the counter moves during
    // the close. Without a counter the value differs from gen and the result is dropped.
    const int current = m_generation ? m_generation->loadAcquire() : gen - 1;
    if (m_status == FPDF_RENDER_DONE && current == gen)
        emit pagePartial(page, m_renderScale, partialImage());
    {
        LongLockTimer lock("ProgressiveRenderTask::Close");
        // Needed for an abandoned render as well as a complete one, and done while the page is
        // still open.
        if (m_status == FPDF_RENDER_TOBECONTINUED || m_status == FPDF_RENDER_DONE)
            FPDF_RenderPage_Close(m_page);
        if (m_bitmap) {
            FPDFBitmap_Destroy(m_bitmap);
            m_bitmap = nullptr;
        }
        if (m_page) {
            // Counted before the page closes. The mutex is held here, so a directly connected slot
            // must not lock it.
            emit pageObjectCount(page, FPDFPage_CountObjects(m_page));
            FPDF_ClosePage(m_page);
            m_page = nullptr;
        }
    }

    if (current != gen) {
        qDebug() << "[perf] drop page=" << page << "reason=genMismatchPost progressive";
        emit finished(page, QImage());
    } else if (m_status != FPDF_RENDER_DONE) {
        // Only a render PDFium reports as done is a page; anything else is incomplete.
        qDebug() << "[perf] render FAILED page=" << page;
        emit finished(page, QImage());
    } else {
        qDebug() << "[perf] render done page=" << page << "ms=" << total.elapsed() << "thread=" << threadTag();
        // Hands the image over without keeping a reference in the task.
        emit finished(page, std::exchange(m_target, QImage()));
    }
}
