#include "PdfEditor.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <vector>

#include "ImportDepth.h"
#include "PageOrigin.h"
#include "PageLists.h"
#include "PageSources.h"
#include "PdfiumPageLinks.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace {

// A new document of the listed pages of source (the file at sourcePath), in that order;
// null with *text saying why (importFailure when PDFium refuses the pages, or would not
// survive importing them).
pdfium::ScopedDocument importPages(FPDF_DOCUMENT source, const QString& sourcePath, const std::vector<int>& pages,
                                   const QString& importFailure, QString* text)
{
    if (!ImportDepth::survivable(sourcePath, {}, pages)) {
        *text = importFailure;
        return {};
    }
    pdfium::ScopedDocument output(FPDF_CreateNewDocument());
    if (!output) {
        *text = QStringLiteral("Failed to create output document");
        return output;
    }
    if (!FPDF_ImportPagesByIndex(output.get(), source, pages.data(),
                                 static_cast<unsigned long>(pages.size()), 0)) {
        *text = importFailure;
        output.reset();
    }
    return output;
}

// The source's pages as the update reads them: by PDFium where the program's reader
// numbers them otherwise (sources: the operation's, for every file it writes).
void readSource(PdfiumLocker& lock, FPDF_DOCUMENT source, const QString& sourcePath, PageSources& sources)
{
    (void)PdfiumPageLinks::readWhereReaderDiffers(lock, source, sourcePath, sources);
}

// Writes the listed pages of source (the file at sourcePath, read into sources with
// readSource()), in that order, as a new file at outputPath, whose links and form fields
// then lead and work as in the source. On failure *text says why: importFailure when
// PDFium refuses the pages.
bool writePages(PdfiumLocker& lock, FPDF_DOCUMENT source, const QString& sourcePath, const std::vector<int>& pages,
                const QString& outputPath, const QString& importFailure, QString* text, PageSources& sources)
{
    pdfium::ScopedDocument output = importPages(source, sourcePath, pages, importFailure, text);
    if (!output)
        return false;
    return PdfEditor::saveDocumentWithUpdate(lock, output.get(), outputPath,
                                             PageFileUpdate::Work(PageOrigin::run(sourcePath, pages)), text, nullptr,
                                             &sources);
}

// The origins of the pages of a document changed in place, which were its pages kept
// (in their new order): each keeps its links but for those leading to pages left out.
QList<PageOrigin> keptInPlace(const QString& path, const std::vector<int>& kept)
{
    QList<PageOrigin> origins = PageOrigin::run(path, kept);
    for (PageOrigin& origin : origins)
        origin.inPlace = true;
    return origins;
}

} // namespace

bool PdfEditor::extractPageRange(const QString& inputPath, int fromPage, int toPage,
                                 const QString& outputPath, QString* error, QString* notice)
{
    // Made before the lock, it goes after it: what it read is freed with the mutex let go.
    PageSources sources;
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return false;
    const int n = FPDF_GetPageCount(input.document());
    const int from = std::max(fromPage, 0);
    const int to = toPage >= n ? n - 1 : toPage;
    if (to < from) {
        fail(error, QStringLiteral("Invalid page range"));
        return false;
    }
    QString text;
    const std::vector<int> pages = pagelists::run(from, to);
    readSource(lock, input.document(), inputPath, sources);
    if (!writePages(lock, input.document(), inputPath, pages, outputPath, QStringLiteral("Failed to import pages"),
                    &text, sources)) {
        fail(error, text);
        return false;
    }
    tellLinksNotKept(sources, notice);
    return true;
}

bool PdfEditor::extractSelectedPages(const QString& inputPath, const QList<int>& pages,
                                     const QString& outputPath, QString* error, QString* notice)
{
    // Answered without waiting for the PDFium lock or opening the file.
    if (pages.isEmpty()) {
        fail(error, QStringLiteral("No pages selected"));
        return false;
    }
    // Made before the lock, it goes after it: what it read is freed with the mutex let go.
    PageSources sources;
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return false;
    const int n = FPDF_GetPageCount(input.document());
    std::vector<int> kept;
    QMap<int, int> pageMap;   // a page listed twice maps to its later place
    for (int p : pages) {
        if (p < 0 || p >= n)
            continue;
        kept.push_back(p);
        pageMap.insert(p, static_cast<int>(kept.size()) - 1);
    }
    if (kept.empty()) {
        fail(error, QStringLiteral("No valid page indices"));
        return false;
    }
    QString text;
    readSource(lock, input.document(), inputPath, sources);
    pdfium::ScopedDocument output =
        importPages(input.document(), inputPath, kept, QStringLiteral("Failed to import pages"), &text);
    // The file's update is the program's own work on the written file: renders and
    // thumbnails of open tabs may use PDFium meanwhile. The documents stay open,
    // untouched, until the lock is back.
    const PageFileUpdate::Work work(PageOrigin::run(inputPath, kept),
                                    remapOutline(readOutline(input.document(), 0), pageMap),
                                    PageFileUpdate::OutlineChange::Replace);
    if (!output || !saveDocumentWithUpdate(lock, output.get(), outputPath, work, &text, nullptr, &sources)) {
        fail(error, text);
        return false;
    }
    output.reset();
    input.close();
    tellLinksNotKept(sources, notice);
    return true;
}

bool PdfEditor::deletePages(const QString& inputPath, const QList<int>& pages,
                            const QString& outputPath, QString* error, QString* notice)
{
    PageSources sources;
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return false;
    // The links are read before any page goes: by PDFium where the program's reader
    // numbers the pages otherwise.
    (void)PdfiumPageLinks::readWhereReaderDiffers(lock, input.document(), inputPath, sources);
    // Highest first, so a deletion never shifts an index still to be deleted.
    QList<int> order = pages;
    std::sort(order.begin(), order.end(), std::greater<int>());
    const int n = FPDF_GetPageCount(input.document());
    std::vector<bool> deleted(size_t(std::max(n, 0)), false);
    for (int p : order) {
        if (p >= 0 && p < FPDF_GetPageCount(input.document())) {
            FPDFPage_Delete(input.document(), p);
            deleted[size_t(p)] = true;
        }
    }
    // Links that led to a deleted page would lead to a page no longer in the file.
    std::vector<int> kept;
    for (int p = 0; p < n; ++p) {
        if (!deleted[size_t(p)])
            kept.push_back(p);
    }
    QString text;
    // Nothing deleted: no link leads anywhere else than before.
    PageFileUpdate::Work work(int(kept.size()) == n ? QList<PageOrigin>() : keptInPlace(inputPath, kept));
    work.documentRewritten = true;
    work.inPlaceOf = inputPath;
    if (!saveDocumentWithUpdate(lock, input.document(), outputPath, work, &text, nullptr, &sources)) {
        fail(error, text);
        return false;
    }
    tellLinksNotKept(sources, notice);
    return true;
}

bool PdfEditor::reorderPages(const QString& inputPath, const QList<int>& newOrder,
                             const QString& outputPath, QString* error, QString* notice)
{
    // Made before the lock, it goes after it: what it read is freed with the mutex let go.
    PageSources sources;
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return false;
    const int n = FPDF_GetPageCount(input.document());
    std::vector<int> kept;
    for (int p : newOrder) {
        if (p >= 0 && p < n)
            kept.push_back(p);
    }
    if (kept.empty()) {
        fail(error, QStringLiteral("No valid page indices in newOrder"));
        return false;
    }
    // The links are read before any page moves: by PDFium where the program's reader
    // numbers the pages otherwise.
    readSource(lock, input.document(), inputPath, sources);
    // The pages are moved within the document, which keeps everything else it has (its
    // outline, document information, named destinations and form), as a delete does:
    // first each page named, at its first place in the new order, then the pages named
    // nowhere deleted from the end, then a page named again imported at each later place.
    std::vector<int> first;
    std::vector<bool> named(size_t(n), false);
    for (int p : kept) {
        if (!named[size_t(p)])
            first.push_back(p);
        named[size_t(p)] = true;
    }
    if (!FPDF_MovePages(input.document(), first.data(), static_cast<unsigned long>(first.size()), 0)) {
        fail(error, QStringLiteral("Failed to reorder pages"));
        return false;
    }
    for (int p = n - 1; p >= int(first.size()); --p)
        FPDFPage_Delete(input.document(), p);
    // Every page kept once, in a new order: no link leads anywhere else than before.
    QList<PageOrigin> origins = first.size() == size_t(n) && kept.size() == first.size()
                                    ? QList<PageOrigin>()
                                    : keptInPlace(inputPath, kept);
    // The pages named again come from a second reading of the file. PDFium's import
    // writes its own name as the document's producer.
    LoadedDocument again;
    std::optional<QString> producer;
    if (kept.size() > first.size()) {
        producer = producerOf(input.document());
        again = openInput(lock, inputPath, error);
        if (!again)
            return false;
        if (!ImportDepth::survivable(inputPath, again.bytes(), kept)) {
            fail(error, QStringLiteral("Failed to reorder pages"));
            return false;
        }
        std::fill(named.begin(), named.end(), false);
        for (size_t j = 0; j < kept.size(); ++j) {
            const int p = kept[j];
            if (named[size_t(p)]) {
                if (!FPDF_ImportPagesByIndex(input.document(), again.document(), &p, 1, int(j))) {
                    fail(error, QStringLiteral("Failed to reorder pages"));
                    return false;
                }
                origins[qsizetype(j)] = {inputPath, p, 1, false};
            }
            named[size_t(p)] = true;
        }
    }
    QString text;
    PageFileUpdate::Work work(origins);
    work.documentRewritten = true;
    work.producer = producer;
    work.inPlaceOf = inputPath;
    if (!saveDocumentWithUpdate(lock, input.document(), outputPath, work, &text, nullptr, &sources)) {
        fail(error, text);
        return false;
    }
    tellLinksNotKept(sources, notice);
    return true;
}

bool PdfEditor::rotatePages(const QString& inputPath, const QList<int>& pages, int degrees,
                            const QString& outputPath, QString* error)
{
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return false;
    const int quarterTurns = degrees / 90;
    for (int p : pages) {
        if (p < 0)
            continue;
        pdfium::ScopedPage page(FPDF_LoadPage(input.document(), p));
        if (!page)
            continue;
        // Two low bits: -1 quarter turn from 0 gives 3 (270 degrees).
        FPDFPage_SetRotation(page.get(), (FPDFPage_GetRotation(page.get()) + quarterTurns) & 3);
    }
    QString text;
    if (!saveDocument(input.document(), outputPath, &text)) {
        fail(error, text);
        return false;
    }
    return true;
}

bool PdfEditor::splitDocument(const QString& inputPath, int pagesPerFile, const QString& outputFolder,
                              QString* error)
{
    // Made before the lock, it goes after it: what it read is freed with the mutex let go.
    PageSources sources;
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return false;
    const int n = FPDF_GetPageCount(input.document());
    const int chunk = std::max(pagesPerFile, 1);
    const QString baseName = QFileInfo(inputPath).fileName().section(QLatin1Char('.'), 0, 0);
    QString text;
    readSource(lock, input.document(), inputPath, sources);
    int part = 0;
    for (int start = 0; start < n; start += chunk) {
        const int end = std::min(start + chunk, n);   // exclusive
        ++part;
        const QString path = QDir(outputFolder).filePath(QStringLiteral("%1_part%2.pdf").arg(baseName).arg(part));
        const std::vector<int> pages = pagelists::run(start, end - 1);
        if (!writePages(lock, input.document(), inputPath, pages, path, QStringLiteral("Failed to import chunk pages"),
                        &text, sources)) {
            fail(error, text);
            return false;
        }
        emit progress(static_cast<int>(100LL * end / n));
    }
    return true;
}
