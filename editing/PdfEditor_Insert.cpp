#include "PdfEditor.h"

#include <algorithm>
#include <vector>

#include "ImportDepth.h"
#include "PageOrigin.h"
#include "PageSources.h"
#include "PdfiumPageLinks.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace {

// The flat outline of a file made of the target's pages with sourcePages inserted at
// pos: both outlines moved to the new numbering, the source's after the target's, with
// generic "Page N" titles emptied so that their pages are numbered afresh.
QList<OutlineNode> insertedOutline(const QList<OutlineNode>& targetOutline, int targetPages,
                                   const QList<OutlineNode>& sourceOutline,
                                   const QMap<int, int>& sourceMap, int pos, int insertedPages)
{
    QMap<int, int> targetMap;
    for (int i = 0; i < targetPages; ++i)
        targetMap.insert(i, i < pos ? i : i + insertedPages);
    QList<OutlineNode> joined = PdfEditor::remapOutline(targetOutline, targetMap);
    joined += PdfEditor::remapOutline(sourceOutline, sourceMap);
    PdfEditor::clearGenericPageTitles(joined);
    return PdfEditor::buildFlatOutline(joined, targetPages + insertedPages);
}

}  // namespace

bool PdfEditor::insertPageFrom(const QString& targetPath, int insertAt, const QString& sourcePath,
                               int sourcePage, const QString& outputPath, QString* error, QString* notice)
{
    return insertPages(targetPath, insertAt, sourcePath, sourcePage, outputPath, error, notice);
}

bool PdfEditor::insertDocumentAt(const QString& targetPath, int insertAt, const QString& sourcePath,
                                 const QString& outputPath, QString* error, QString* notice)
{
    return insertPages(targetPath, insertAt, sourcePath, std::nullopt, outputPath, error, notice);
}

bool PdfEditor::insertPages(const QString& targetPath, int insertAt, const QString& sourcePath,
                            std::optional<int> sourcePage, const QString& outputPath, QString* error,
                            QString* notice)
{
    // Made before the lock, it goes after it: qpdf's trees are freed with the mutex let go.
    PageSources sources;
    PdfiumLocker lock;
    LoadedDocument source = openInput(lock, sourcePath, error);
    if (!source)
        return false;
    LoadedDocument target = openInput(lock, targetPath, error);
    if (!target)
        return false;
    const int s = FPDF_GetPageCount(source.document());
    const int t = FPDF_GetPageCount(target.document());
    if (sourcePage && (*sourcePage < 0 || *sourcePage >= s)) {
        fail(error, QStringLiteral("Source page index out of range"));
        return false;
    }
    if (!sourcePage && s < 1) {
        fail(error, QStringLiteral("Source PDF has no pages"));
        return false;
    }
    const int inserted = sourcePage ? 1 : s;
    const int pos = std::clamp(insertAt, 0, t);
    const QList<OutlineNode> targetOutline = readOutline(target.document(), 0);
    const QList<OutlineNode> sourceOutline = readOutline(source.document(), 0);

    // The source's links are given back by what PDFium reads of them where the program's
    // reader reads its pages otherwise.
    if (PdfiumPageLinks::readWhereReaderDiffers(lock, source.document(), sourcePath, sources) ==
        PageSources::Reading::PagesLost) {
        fail(error, sourcePage ? QStringLiteral("Failed to import source page")
                               : QStringLiteral("Failed to import source pages"));
        return false;
    }
    // PDFium's import writes its own name as the document's producer.
    const QString producer = producerOf(target.document());
    // The pages go into the target document itself, which keeps everything else it has:
    // its document information, named destinations, form and outline (whose items lead
    // to its pages, wherever these now stand).
    // No index list imports the whole source.
    const int* sourceIndices = sourcePage ? &*sourcePage : nullptr;
    if (!ImportDepth::survivable(sourcePath, source.bytes(), sourcePage ? std::vector<int>{*sourcePage} : std::vector<int>{}) ||
        !FPDF_ImportPagesByIndex(target.document(), source.document(), sourceIndices, sourcePage ? 1UL : 0UL, pos)) {
        fail(error, sourcePage ? QStringLiteral("Failed to import source page")
                               : QStringLiteral("Failed to import source pages"));
        return false;
    }
    QMap<int, int> sourceMap;
    if (sourcePage) {
        sourceMap.insert(*sourcePage, pos);
    } else {
        for (int j = 0; j < s; ++j)
            sourceMap.insert(j, j + pos);
    }
    // Only the inserted pages have links and fields to be given back; the target's own
    // pages keep theirs. The source's pages are a taking of their own, even when both
    // are one file.
    PageFileUpdate::Work work;
    work.documentRewritten = true;
    work.producer = producer;
    work.inPlaceOf = targetPath;
    for (int i = 0; i < t + inserted; ++i) {
        const bool fromSource = i >= pos && i < pos + inserted;
        work.origins.append(fromSource ? PageOrigin{sourcePath, sourcePage ? *sourcePage : i - pos, 1, false}
                                       : PageOrigin{});
    }
    if (targetOutline.isEmpty()) {
        work.outline = insertedOutline(targetOutline, t, sourceOutline, sourceMap, pos, inserted);
        work.outlineChange = PageFileUpdate::OutlineChange::Replace;
    } else {
        work.outline = remapOutline(sourceOutline, sourceMap);
        renumberGenericPageTitles(work.outline);
        work.outlineChange = PageFileUpdate::OutlineChange::Append;
    }
    QString text;
    const bool saved = saveDocumentWithUpdate(lock, target.document(), outputPath, work, &text, nullptr, &sources);
    source.close();
    target.close();
    if (!saved) {
        fail(error, text);
        return false;
    }
    tellLinksNotKept(sources, notice);
    return true;
}
