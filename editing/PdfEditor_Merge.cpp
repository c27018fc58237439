#include "PdfEditor.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include "ImportDepth.h"
#include "LeftToProcessEnd.h"
#include "PageOrigin.h"
#include "PageSources.h"
#include "PdfiumPageLinks.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "SaveBatch.h"

namespace {

// Percent of done out of total, for the progress signal; 64-bit so that no count of
// files or pages overflows the product.
int percentOf(qint64 done, qint64 total)
{
    return static_cast<int>(100 * done / total);
}

// The file name Extract All gives a page: the caller's name, else "page_N". Names come
// from bookmark titles, which the file controls; a separator in one would put the file
// outside the folder, so it becomes "_" (a name the caller prepared never has one).
QString extractBaseName(const QList<QString>& names, int index)
{
    QString base = index < names.size() ? names[index].trimmed() : QString();
    if (base.isEmpty())
        return QStringLiteral("page_%1").arg(index + 1);
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    base.replace(QChar(0), QLatin1Char('_'));
    return base;
}

}  // namespace

bool PdfEditor::mergeFiles(const QList<QString>& inputPaths, const QString& outputPath, QString* error,
                           QString* notice)
{
    // Each input is read for its pages' links and fields on a thread of its own while its
    // pages (and those of the next inputs) are imported. Made before the lock, it goes
    // after it: its threads are joined and qpdf's trees freed with the mutex let go.
    PageSources sources;
    PdfiumLocker lock;
    pdfium::ScopedDocument output(FPDF_CreateNewDocument());
    if (!output) {
        fail(error, QStringLiteral("Failed to create output document"));
        return false;
    }
    int pages = 0;
    QList<OutlineNode> collected;
    PageFileUpdate::Work work;
    const qsizetype k = inputPaths.size();
    std::vector<int> counts;
    const auto importFailed = [&](qsizetype i) {
        fail(error, QStringLiteral("Failed to import pages from: %1").arg(QFileInfo(inputPaths[i]).fileName()));
        return false;
    };
    for (qsizetype i = 0; i < k; ++i) {
        LoadedDocument input = openInput(lock, inputPaths[i], error);
        if (!input)
            return false;
        sources.readAhead(inputPaths[i], input.bytes());
        if (i == 0)
            FPDF_CopyViewerPreferences(output.get(), input.document());
        const int count = FPDF_GetPageCount(input.document());
        // An import PDFium's recursion would not survive is not started; one that copies
        // fewer pages than PDFium counts (pages it cannot load) would leave them out of the
        // file unsaid.
        if (!ImportDepth::survivable(inputPaths[i], input.bytes()) ||
            !FPDF_ImportPagesByIndex(output.get(), input.document(), nullptr, 0, pages) ||
            FPDF_GetPageCount(output.get()) != pages + count)
            return importFailed(i);
        collected += readOutline(input.document(), pages);
        for (int j = 0; j < count; ++j)
            work.origins.append({inputPaths[i], j, int(i), false});
        counts.push_back(count);
        if (m_leaveDocuments)
            lefttoprocessend::keep(std::make_shared<LoadedDocument>(std::move(input)));
        else
            input.close();
        emit progress(percentOf(i + 1, k));
        pages += count;
    }
    // The readings are taken with the mutex let go: only this call's own output is open.
    lock.unlock();
    std::vector<PageSources::Reading> readings;
    for (qsizetype i = 0; i < k; ++i)
        readings.push_back(sources.readingBeside(inputPaths[i], counts[size_t(i)]));
    lock.relock();
    // Links are given back by the reader's reading only where it reads the pages PDFium
    // imported; elsewhere by PDFium's own reading of the source, read again.
    QSet<QString> readByPdfium;
    QStringList linksLost;
    for (qsizetype i = 0; i < k; ++i) {
        const QString& path = inputPaths[i];
        if (readings[size_t(i)] == PageSources::Reading::PagesLost)
            return importFailed(i);
        if (readings[size_t(i)] == PageSources::Reading::Agrees || readByPdfium.contains(path))
            continue;
        readByPdfium.insert(path);
        QString ignored;
        LoadedDocument again = loadDocument(path, &ignored);
        if (again && FPDF_GetPageCount(again.document()) == counts[size_t(i)])
            sources.adopt(path, PdfiumPageLinks::read(lock, again.document()));
        else
            linksLost.append(QFileInfo(path).fileName());
    }
    work.outline = buildFlatOutline(collected, pages);
    work.outlineChange = PageFileUpdate::OutlineChange::Replace;
    QString text;
    QString outlineLost;
    const bool saved = saveDocumentWithUpdate(lock, output.get(), outputPath, work, &text, &outlineLost, &sources);
    if (m_leaveDocuments) {
        lefttoprocessend::keep(std::shared_ptr<void>(output.release(), &FPDF_CloseDocument));
        sources.leaveReadingsToProcessEnd();
    }
    output.reset();
    if (!saved) {
        fail(error, text);
        return false;
    }
    if (notice) {
        for (const QString& path : sources.linksNotKept()) {
            const QString name = QFileInfo(path).fileName();
            if (!linksLost.contains(name))
                linksLost.append(name);
        }
        QStringList told;
        if (!linksLost.isEmpty())
            told.append(linksNotKept(linksLost));
        if (!outlineLost.isEmpty())
            told.append(QStringLiteral("The bookmarks could not be kept: ") + outlineLost);
        *notice = told.join(QLatin1Char('\n'));
    }
    return true;
}

int PdfEditor::extractAllPages(const QString& inputPath, const QList<QString>& names,
                               const QString& outputFolder, QString* error)
{
    // The source is read before the mutex is taken: renders go on meanwhile.
    PageSources sources;
    sources.source(inputPath);
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return -1;
    const int n = FPDF_GetPageCount(input.document());
    if (n < 1)
        return 0;
    // By PDFium where the program's reader numbers the pages otherwise.
    (void)PdfiumPageLinks::readWhereReaderDiffers(lock, input.document(), inputPath, sources);
    // Every page's import measured at once (a page's is never deeper than all of them);
    // only when that fails is each page measured, to write those before the first that
    // PDFium would not survive.
    const bool everyPageSurvives = ImportDepth::survivable(inputPath, input.bytes());
    const QDir folder(outputFolder);
    QSet<QString> used;   // lower-case names chosen in this run; the folder is not consulted
    SaveBatch batch;
    QString failure;
    for (int i = 0; i < n && failure.isEmpty(); ++i) {
        const QString base = extractBaseName(names, i);
        QString candidate = base;
        for (int counter = 2; used.contains(candidate.toLower()); ++counter)
            candidate = base + QStringLiteral(" (%1)").arg(counter);
        used.insert(candidate.toLower());

        if (!everyPageSurvives && !ImportDepth::survivable(inputPath, input.bytes(), {i}))
            failure = QStringLiteral("Failed to extract page %1").arg(i + 1);
        else
            failure = writePageFile(lock, input.document(), inputPath, i,
                                    folder.filePath(candidate + QStringLiteral(".pdf")), batch, sources);
        if (failure.isEmpty())
            emit progress(percentOf(i + 1, n));
        // Only this call's own documents are open: nothing another thread may change.
        lock.letOthersIn();
    }
    input.close();
    lock.unlock();
    // The pages written before a failure are committed too: they are complete files.
    const bool committed = batch.commit();
    if (failure.isEmpty() && !committed)
        failure = QStringLiteral("Failed to commit save file");
    if (!failure.isEmpty()) {
        fail(error, failure);
        return -1;
    }
    return n;
}

QString PdfEditor::writePageFile(PdfiumLocker& lock, FPDF_DOCUMENT input, const QString& inputPath, int pageIndex,
                                 const QString& path, SaveBatch& batch, PageSources& sources)
{
    pdfium::ScopedDocument single(FPDF_CreateNewDocument());
    if (!single)
        return QStringLiteral("Failed to create output document");
    if (!FPDF_ImportPagesByIndex(single.get(), input, &pageIndex, 1, 0))
        return QStringLiteral("Failed to extract page %1").arg(pageIndex + 1);
    QFile* file = batch.begin(path);
    if (!file)
        return QStringLiteral("Cannot write: %1").arg(path);
    if (!writeDocument(single.get(), *file)) {
        batch.drop();
        return QStringLiteral("Failed to save PDF");
    }
    single.reset();
    // The page's links and fields are given back with the mutex let go: only this call's
    // own documents are open. A file that cannot take them stays as PDFium wrote it.
    lock.unlock();
    const PageFileUpdate::Result updated =
        PageFileUpdate::apply(*file, PageFileUpdate::Work(PageOrigin::run(inputPath, {pageIndex})), sources);
    lock.relock();
    if (updated == PageFileUpdate::Result::Damaged) {
        batch.drop();
        return QStringLiteral("Failed to save PDF");
    }
    if (!batch.finish())
        return QStringLiteral("Failed to commit save file");
    return {};
}

QString PdfEditor::linksNotKept(const QStringList& names)
{
    return names.isEmpty() ? QString()
                           : QStringLiteral("The links of these files could not be kept: ") +
                                 names.join(QStringLiteral(", "));
}

void PdfEditor::tellLinksNotKept(const PageSources& sources, QString* notice)
{
    if (!notice)
        return;
    QStringList names;
    for (const QString& path : sources.linksNotKept()) {
        const QString name = QFileInfo(path).fileName();
        if (!names.contains(name))
            names.append(name);
    }
    *notice = linksNotKept(names);
}
