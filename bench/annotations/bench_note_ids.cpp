// The first note id taken on a document reads the note ids of every page. Prints, for a
// generated 2000-page document, the longest and the median load of one page, the time the
// whole walk takes (what one hold over all pages would keep every render waiting), and
// what a render thread asking for PDFium every millisecond meanwhile sees: its longest
// wait (after the first, which queues behind the caller's own hold) and its turns.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace {

constexpr int kPages = 2000;

double ms(qint64 ns) { return ns / 1e6; }

// Written byte by byte: making 2000 pages through PDFium's editing calls takes minutes.
QByteArray longDocument()
{
    RawPdf pdf;
    const int pages = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    for (int p = 0; p < kPages; ++p) {
        const int content = pdf.addStream({}, "BT /F1 11 Tf 72 720 Td (Page " + QByteArray::number(p + 1)
                                                  + " of a long report, with a line of body text.) Tj ET");
        QByteArray annots;
        if (p % 10 == 0)
            annots = " /Annots [" + QByteArray::number(pdf.add(
                         "<< /Type /Annot /Subtype /Text /Rect [40 40 60 60] /Contents (note "
                         + QByteArray::number(p) + ") /VLID (" + QByteArray::number(p + 1) + ") >>")) + " 0 R]";
        kids += QByteArray::number(pdf.add("<< /Type /Page /Parent " + QByteArray::number(pages)
                                           + " 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(content)
                                           + " 0 R /Resources << /Font << /F1 " + QByteArray::number(font)
                                           + " 0 R >> >>" + annots + " >>"))
                + " 0 R ";
    }
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages) + " >>");
    return pdf.build(pdf.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>"));
}

// Loads each page with its annotations and their note ids, as the walk does, one hold each.
std::vector<qint64> pageLoadTimes(FPDF_DOCUMENT doc)
{
    std::vector<qint64> times;
    for (int p = 0; p < kPages; ++p) {
        PdfiumLocker lock;
        QElapsedTimer clock;
        clock.start();
        pdfium::ScopedPage page(FPDF_LoadPage(doc, p));
        const int count = page ? FPDFPage_GetAnnotCount(page.get()) : 0;
        for (int i = 0; i < count; ++i) {
            pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
            if (annot)
                AnnotationManager::annotString(annot.get(), AnnotKeys::kNoteId);
        }
        page.reset();
        times.push_back(clock.nsecsElapsed());
    }
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    PdfiumLibraryScope pdfium;
    QTemporaryDir dir;
    const QString path = dir.filePath("long.pdf");
    testfiles::write(path, longDocument());

    PdfDocument doc;
    if (!doc.open(path))
        return 1;
    // A first walk warms the file's pages into PDFium's caches, as an open document has.
    pageLoadTimes(doc.handle());
    std::vector<qint64> loads = pageLoadTimes(doc.handle());
    qint64 walk = 0;
    for (qint64 t : loads)
        walk += t;
    std::sort(loads.begin(), loads.end());

    AnnotationManager manager;
    manager.setDocument(doc.handle(), path);
    std::atomic<bool> done{false};
    std::atomic<int> turns{0};
    std::atomic<qint64> longestWait{0};
    std::thread render([&] {
        while (!done.load()) {
            QElapsedTimer wait;
            wait.start();
            {
                PdfiumLocker lock;
                if (done.load())
                    break;
                // The first wait began before the call, behind the caller's own hold.
                if (turns.fetch_add(1) > 0)
                    longestWait.store(std::max(longestWait.load(), wait.nsecsElapsed()));
            }
            QThread::msleep(1);   // a render's own work between two PDFium sections
        }
    });

    QElapsedTimer total;
    quint32 id = 0;
    {
        PdfiumLocker lock;
        while (pdfiumWaiting() == 0)   // the render thread queues behind the first hold
            QThread::yieldCurrentThread();
        total.start();
        id = manager.takeNoteId(lock);
        done.store(true);
    }
    const qint64 takeNs = total.nsecsElapsed();
    render.join();

    std::printf("bench_note_ids: first note id of a %d-page document (id %u)\n\n", kPages, id);
    std::printf("%-46s %12s\n", "measure", "ms");
    std::printf("%-46s %12.3f\n", "one page's load, median", ms(loads[loads.size() / 2]));
    std::printf("%-46s %12.3f\n", "one page's load, longest", ms(loads.back()));
    std::printf("%-46s %12.1f\n", "all pages in one hold (the walk's total)", ms(walk));
    std::printf("%-46s %12.1f\n", "takeNoteId, whole call", ms(takeNs));
    std::printf("%-46s %12.3f   (target: within one page's load)\n", "render thread's longest wait meanwhile",
                ms(longestWait.load()));
    std::printf("%-46s %12d\n", "render thread's turns meanwhile", turns.load());
    return 0;
}
