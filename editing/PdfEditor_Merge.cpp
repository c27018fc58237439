#include "PdfEditor.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <vector>

#include "FormFieldCarrier.h"
#include "LeftToProcessEnd.h"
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
    PdfiumLocker lock;
    pdfium::ScopedDocument output(FPDF_CreateNewDocument());
    if (!output) {
        fail(error, QStringLiteral("Failed to create output document"));
        return false;
    }
    int pages = 0;
    QList<OutlineNode> collected;
    QList<FormFieldCarrier::PageOrigin> origins;
    QList<LinkDestinations::PageOrigin> linkOrigins;
    // The forms of inputs that have one are read on threads of their own while the pages
    // are imported.
    FormFieldCarrier forms;
    const qsizetype k = inputPaths.size();
    for (qsizetype i = 0; i < k; ++i) {
        LoadedDocument input = openInput(lock, inputPaths[i], error);
        if (!input)
            return false;
        if (i == 0)
            FPDF_CopyViewerPreferences(output.get(), input.document());
        const int count = FPDF_GetPageCount(input.document());
        if (!FPDF_ImportPagesByIndex(output.get(), input.document(), nullptr, 0, pages)) {
            fail(error, QStringLiteral("Failed to import pages from: %1").arg(QFileInfo(inputPaths[i]).fileName()));
            return false;
        }
        collected += readOutline(input.document(), pages);
        // Only a file with a form is read again for its fields.
        const bool form = FPDF_GetFormType(input.document()) != FORMTYPE_NONE;
        if (form)
            forms.readAhead(inputPaths[i]);
        for (int j = 0; j < count; ++j)
            origins.append(form ? FormFieldCarrier::PageOrigin{inputPaths[i], j} : FormFieldCarrier::PageOrigin{});
        for (int j = 0; j < count; ++j)
            linkOrigins.append({inputPaths[i], j, int(i)});
        if (m_leaveDocuments)
            lefttoprocessend::keep(std::make_shared<LoadedDocument>(std::move(input)));
        else
            input.close();
        emit progress(percentOf(i + 1, k));
        pages += count;
    }
    QString text;
    QString outlineLost;
    const bool saved = saveDocumentWithOutline(lock, output.get(), outputPath, buildFlatOutline(collected, pages),
                                               OutlineLock::Keep, origins, linkOrigins, &text, &outlineLost, &forms,
                                               m_leaveDocuments);
    if (m_leaveDocuments) {
        lefttoprocessend::keep(std::shared_ptr<void>(output.release(), &FPDF_CloseDocument));
        forms.leaveReadingsToProcessEnd();
    }
    output.reset();
    if (!saved) {
        fail(error, text);
        return false;
    }
    if (notice)
        *notice = outlineLost.isEmpty() ? QString() : QStringLiteral("The bookmarks could not be kept: ") + outlineLost;
    return true;
}

int PdfEditor::extractAllPages(const QString& inputPath, const QList<QString>& names,
                               const QString& outputFolder, QString* error)
{
    // The source's form is read before the mutex is taken: renders go on meanwhile.
    FormFieldCarrier forms;
    forms.hasForm(inputPath);
    PdfiumLocker lock;
    LoadedDocument input = openInput(lock, inputPath, error);
    if (!input)
        return -1;
    const int n = FPDF_GetPageCount(input.document());
    if (n < 1)
        return 0;
    const QDir folder(outputFolder);
    QSet<QString> used;   // lower-case names chosen in this run; the folder is not consulted
    SaveBatch batch;
    LinkDestinations links;   // the input is read once for all its pages
    QString failure;
    for (int i = 0; i < n && failure.isEmpty(); ++i) {
        const QString base = extractBaseName(names, i);
        QString candidate = base;
        for (int counter = 2; used.contains(candidate.toLower()); ++counter)
            candidate = base + QStringLiteral(" (%1)").arg(counter);
        used.insert(candidate.toLower());

        failure = writePageFile(lock, input.document(), inputPath, i,
                                folder.filePath(candidate + QStringLiteral(".pdf")), batch, forms, links);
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

namespace {

// The started batch file gets bytes already written elsewhere.
QString finishPageFile(SaveBatch& batch, const QString& path, const QByteArray& bytes)
{
    QFile* file = batch.begin(path);
    if (!file)
        return QStringLiteral("Cannot write: %1").arg(path);
    if (file->write(bytes) != bytes.size()) {
        batch.drop();
        return QStringLiteral("Failed to save PDF");
    }
    if (!batch.finish())
        return QStringLiteral("Failed to commit save file");
    return {};
}

}  // namespace

QString PdfEditor::writePageFile(PdfiumLocker& lock, FPDF_DOCUMENT input, const QString& inputPath, int pageIndex,
                                 const QString& path, SaveBatch& batch, FormFieldCarrier& forms,
                                 LinkDestinations& links)
{
    pdfium::ScopedDocument single(FPDF_CreateNewDocument());
    if (!single)
        return QStringLiteral("Failed to create output document");
    if (!FPDF_ImportPagesByIndex(single.get(), input, &pageIndex, 1, 0))
        return QStringLiteral("Failed to extract page %1").arg(pageIndex + 1);
    const QList<FormFieldCarrier::PageOrigin> origin{{inputPath, pageIndex}};
    if (forms.anyWidgets(origin)) {
        // Written to memory, then given the page's fields (an update appended to it) and
        // stored with the mutex let go (only this call's own documents are open).
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        if (!writeDocument(single.get(), written, LinkDestinations::run(inputPath, {pageIndex}), &links))
            return QStringLiteral("Failed to save PDF");
        single.reset();
        lock.unlock();
        const QString failure = finishPageFile(batch, path, written.data() + forms.carry(written.data(), origin));
        lock.relock();
        return failure;
    }
    QFile* file = batch.begin(path);
    if (!file)
        return QStringLiteral("Cannot write: %1").arg(path);
    if (!writeDocument(single.get(), *file, LinkDestinations::run(inputPath, {pageIndex}), &links)) {
        batch.drop();
        return QStringLiteral("Failed to save PDF");
    }
    if (!batch.finish())
        return QStringLiteral("Failed to commit save file");
    return {};
}
