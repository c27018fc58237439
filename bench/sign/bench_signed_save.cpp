// Saving a signed document after one markup, three times over: a generated document of a
// line of text and an uncompressed noise image of 256 x 256 pixels on each page (about
// 200 KB a page; 500 pages make about 100 MB) is signed, then opened with every page
// drawn (so PDFium holds every image, as after a read through the whole file), given one
// rectangle and saved as an update appended to its signed bytes, three times. Prints
// the size and time of each save beside what PDFium's own incremental update would have
// added (and its time, counted without keeping the bytes), and what pdfsig and
// qpdf --check say of the last file.
//
//   bench_signed_save [pages]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "AnnotationManager.h"
#include "BenchSupport.h"
#include "DocumentWrite.h"
#include "PdfiumLibrary.h"
#include "BenchSigner.h"
#include "ImagePagesDocument.h"
#include "SignPdf.h"

namespace {

using bench::runTool;

const QString kPassword = QStringLiteral("bench");

// The size of what PDFium alone writes for the document with FPDF_INCREMENTAL.
struct CountingWriter : FPDF_FILEWRITE {
    qint64 bytes = 0;
};

int countBlock(FPDF_FILEWRITE* writer, const void*, unsigned long size)
{
    static_cast<CountingWriter*>(writer)->bytes += qint64(size);
    return 1;
}

double mib(qint64 bytes)
{
    return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    {
        QFile file(plain);
        if (!file.open(QIODevice::WriteOnly) || file.write(imagePagesDocument(pages)) < 0)
            return 1;
    }
    BenchSigner signer;
    if (!makeBenchSigner(dir.path(), kPassword, &signer))
        return 1;
    const QString pfx = signer.pfx;

    PdfiumLibraryScope pdfium;
    SignParams params;
    params.pfxPath = pfx;
    params.password = SecretText(kPassword);
    QString current = dir.filePath(QStringLiteral("signed.pdf"));
    QString error;
    if (!signPdf(plain, current, params, &error)) {
        std::fprintf(stderr, "signPdf failed: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 signedSize = QFileInfo(current).size();
    std::printf("signed document: %d pages, %.1f MiB\n", pages, mib(signedSize));

    for (int round = 1; round <= 3; ++round) {
        FPDF_DOCUMENT document = FPDF_LoadDocument(QFile::encodeName(current).constData(), nullptr);
        if (!document)
            return 1;
        FPDF_BITMAP bitmap = FPDFBitmap_Create(61, 79, 0);
        for (int p = 0; p < FPDF_GetPageCount(document); ++p) {
            FPDF_PAGE page = FPDF_LoadPage(document, p);
            FPDF_RenderPageBitmap(bitmap, page, 0, 0, 61, 79, 0, 0);
            if (p == round - 1) {
                FPDF_ANNOTATION square = FPDFPage_CreateAnnot(page, FPDF_ANNOT_SQUARE);
                const FS_RECTF rect{100.0f + 10 * round, 500.0f, 300.0f, 400.0f};
                FPDFAnnot_SetRect(square, &rect);
                FPDFAnnot_SetColor(square, FPDFANNOT_COLORTYPE_Color, 200, 0, 0, 255);
                FPDFPage_CloseAnnot(square);
            }
            FPDF_ClosePage(page);
        }
        FPDFBitmap_Destroy(bitmap);

        CountingWriter counter;
        counter.version = 1;
        counter.WriteBlock = &countBlock;
        QElapsedTimer pdfiumClock;
        pdfiumClock.start();
        FPDF_SaveAsCopy(document, &counter, FPDF_INCREMENTAL);
        const qint64 pdfiumMs = pdfiumClock.elapsed();

        const QString saved = dir.filePath(QStringLiteral("saved%1.pdf").arg(round));
        DocumentWrite write;
        write.document = document;
        write.path = saved;
        write.keepRevisions = true;
        write.sourcePath = current;
        QElapsedTimer clock;
        clock.start();
        const bool written = AnnotationManager::writeDocument(write, &error);
        const qint64 ms = clock.elapsed();
        FPDF_CloseDocument(document);
        if (!written) {
            std::fprintf(stderr, "save %d failed: %s\n", round, qPrintable(error));
            return 1;
        }
        const qint64 before = QFileInfo(current).size(), after = QFileInfo(saved).size();
        std::printf("save %d: %.2f MiB, %+lld bytes in %lld ms (PDFium's own update: %+lld bytes in %lld ms)\n",
                    round, mib(after), after - before, ms, counter.bytes - before, pdfiumMs);
        current = saved;
    }
    const qint64 total = QFileInfo(current).size() - signedSize;
    std::printf("grown in all by %lld bytes (%.3f MiB; target < 1 MiB)\n", total, mib(total));
    QByteArray out;
    runTool("pdfsig", {current}, &out);
    std::printf("pdfsig: %s\n", out.contains("Signature is Valid.") ? "Signature is Valid." : out.constData());
    out.clear();
    const bool clean = runTool("qpdf", {"--check", current}, &out);
    std::printf("qpdf --check: %s\n", clean ? "no errors or warnings" : out.constData());
    return 0;
}
