/*
 * Runs the annotation services end to end on a document built in memory: shapes go in through the
 * layer, notes through a manager, and the manager saves the result. The saved file is then loaded
 * as a second document with a manager of its own, and that listing alone gives the count for the
 * verdict. The PDFium mutex is held only in short scopes around direct PDFium calls. Each manager
 * is detached from its document before that document is closed under the mutex.
 */
#include "AnnotSelftest.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTextStream>

#include "AnnotStyle.h"
#include "AnnotTool.h"
#include "AnnotationLayer.h"
#include "AnnotationManager.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace {

struct Shape {
    const char* name;
    AnnotTool tool;
    QPointF from;
    QPointF to;
};

// A lower bound, not an exact count: six annotations found pass, five fail.
constexpr int kExpected = 6;

}  // namespace

int runAnnotSelftest(const QString& dir, FILE* out)
{
    QTextStream text(out);
    const QString pdfPath = dir + QStringLiteral("/annot_selftest.pdf");
    const QString pngPath = dir + QStringLiteral("/annot_selftest.png");

    // Declared first, so it is destroyed last, after the document handles below.
    PdfiumLibraryScope library;
    pdfium::ScopedDocument created;
    {
        PdfiumLocker lock;
        created.reset(FPDF_CreateNewDocument());
        if (created) {
            // The page handle is declared after the lock, so it is closed while the mutex is still
            // held.
            pdfium::ScopedPage page(FPDFPage_New(created.get(), 0, 612, 792));
            if (page)
                FPDFPage_GenerateContent(page.get());
        }
    }

    // Both keep these values when creating, saving or loading fails, so each of those failures
    // ends in the FAIL verdict below.
    int count = 0;
    bool reloaded = false;
    if (created) {
        // The services take the PDFium mutex themselves: none is held across their calls.
        AnnotationManager manager;
        manager.setDocument(created.get(), pdfPath);
        AnnotationLayer layer;
        layer.setDocument(created.get());

        // The boxes lie inside the 612 x 792 page and apart from each other and from the two notes
        // added later.
        const Shape shapes[] = {
            {"Line", AnnotTool::Line, {50, 60}, {250, 60}},
            {"Arrow", AnnotTool::Arrow, {50, 130}, {250, 190}},
            {"Rectangle", AnnotTool::Rectangle, {300, 60}, {500, 160}},
            {"Ellipse", AnnotTool::Ellipse, {300, 220}, {500, 320}},
            {"Cloud", AnnotTool::Cloud, {50, 260}, {250, 380}},
        };
        const AnnotStyle style;
        for (const Shape& shape : shapes) {
            layer.addAnnotation(0, shape.tool, style, {}, shape.from.x(), shape.from.y(), shape.to.x(),
                                shape.to.y());
            // Records that the call was made; whether the shape reached the file shows only in the
            // listing after reopening.
            text << "added " << shape.name << '\n';
        }
        manager.addStickyNote(0, QStringLiteral("hello note"), QStringLiteral("tester"), 400, 450);
        manager.addInlineNote(0, QStringLiteral("floating text"), QStringLiteral("tester"), false, 11,
                              QRectF(360, 520, 200, 30), QColor(0, 0, 200));
        // A file left there by an earlier run must not be taken for this run's output.
        const bool saved = manager.save();
        if (saved)
            text << "saved: " << pdfPath << '\n';
        else
            text << "save failed: " << pdfPath << ": " << manager.lastError() << '\n';

        pdfium::ScopedDocument loaded;
        int pageCount = 0;
        if (saved) {
            // Covers the load and the page count only; it is released before the second manager is
            // used.
            PdfiumLocker lock;
            loaded.reset(FPDF_LoadDocument(pdfPath.toUtf8().constData(), nullptr));
            if (loaded)
                pageCount = FPDF_GetPageCount(loaded.get());
        }
        if (loaded) {
            reloaded = true;
            AnnotationManager second;
            second.setDocument(loaded.get(), pdfPath);
            const QList<AnnotInfo> annots = second.listAllAnnots(pageCount);
            count = int(annots.size());
            text << "reopened, annotations found = " << count << '\n';
            for (const AnnotInfo& info : annots) {
                // Page indexes count from 0, so index 0 is printed as "p.1".
                text << "  p." << info.pageIndex + 1 << "  " << info.type << "  rect=(" << info.rect.x() << ','
                     << info.rect.y() << ' ' << info.rect.width() << 'x' << info.rect.height() << ")  text="
                     << info.contents << '\n';
            }

            // Twice the page size in each direction: 612 x 792 points at two pixels per point.
            QImage image(1224, 1584, QImage::Format_ARGB32);
            image.fill(Qt::white);
            {
                PdfiumLocker lock;
                pdfium::ScopedPage page(FPDF_LoadPage(loaded.get(), 0));
                // The bitmap draws straight into the image's memory, so the image has to outlive
                // it. The scope ends before the image is saved.
                pdfium::ScopedBitmap bitmap(FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRA,
                                                                image.bits(), int(image.bytesPerLine())));
                if (page && bitmap) {
                    // FPDF_ANNOT makes PDFium draw the annotations; without it this page, which
                    // has no content of its own, would come out white.
                    FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, image.width(), image.height(), 0,
                                          FPDF_ANNOT | FPDF_RENDER_LIMITEDIMAGECACHE);
                }
            }
            // The outcome is reported but does not enter the verdict.
            const bool written = image.save(pngPath, "PNG");
            text << "rendered PNG: " << pngPath << " ok=" << (written ? 1 : 0) << '\n';
            // The second manager goes before the document it reads.
            second.setDocument(nullptr, QString());
            PdfiumLocker lock;
            loaded.reset();
        }
        manager.setDocument(nullptr, QString());
    }
    {
        PdfiumLocker lock;
        created.reset();
    }

    const bool pass = reloaded && count >= kExpected;
    text << "SELFTEST " << (pass ? "PASS" : "FAIL") << " (expected>=" << kExpected << ", got " << count << ")\n";
    // The text stream's buffer has to reach out before out itself is flushed.
    text.flush();
    std::fflush(out);
    return pass ? 0 : 1;
}
