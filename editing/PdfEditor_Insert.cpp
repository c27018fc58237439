#include "PdfEditor.h"

#include <algorithm>
#include <vector>

#include "FormFieldCarrier.h"
#include "PageLists.h"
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
                               int sourcePage, const QString& outputPath, QString* error)
{
    return insertPages(targetPath, insertAt, sourcePath, sourcePage, outputPath, error);
}

bool PdfEditor::insertDocumentAt(const QString& targetPath, int insertAt, const QString& sourcePath,
                                 const QString& outputPath, QString* error)
{
    return insertPages(targetPath, insertAt, sourcePath, std::nullopt, outputPath, error);
}

bool PdfEditor::insertPages(const QString& targetPath, int insertAt, const QString& sourcePath,
                            std::optional<int> sourcePage, const QString& outputPath, QString* error)
{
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

    pdfium::ScopedDocument output(FPDF_CreateNewDocument());
    if (!output) {
        fail(error, QStringLiteral("Failed to create output document"));
        return false;
    }
    if (pos > 0) {
        const std::vector<int> leading = pagelists::run(0, pos - 1);
        if (!FPDF_ImportPagesByIndex(output.get(), target.document(), leading.data(),
                                     static_cast<unsigned long>(leading.size()), 0)) {
            fail(error, QStringLiteral("Failed to import leading target pages"));
            return false;
        }
    }
    // No index list imports the whole source.
    const int* sourceIndices = sourcePage ? &*sourcePage : nullptr;
    if (!FPDF_ImportPagesByIndex(output.get(), source.document(), sourceIndices, sourcePage ? 1UL : 0UL, pos)) {
        fail(error, sourcePage ? QStringLiteral("Failed to import source page")
                               : QStringLiteral("Failed to import source pages"));
        return false;
    }
    if (pos < t) {
        const std::vector<int> trailing = pagelists::run(pos, t - 1);
        if (!FPDF_ImportPagesByIndex(output.get(), target.document(), trailing.data(),
                                     static_cast<unsigned long>(trailing.size()), pos + inserted)) {
            fail(error, QStringLiteral("Failed to import trailing target pages"));
            return false;
        }
    }
    QMap<int, int> sourceMap;
    if (sourcePage) {
        sourceMap.insert(*sourcePage, pos);
    } else {
        for (int j = 0; j < s; ++j)
            sourceMap.insert(j, j + pos);
    }
    QList<FormFieldCarrier::PageOrigin> origins;
    for (int j = 0; j < pos; ++j)
        origins.append({targetPath, j});
    for (int j = 0; j < inserted; ++j)
        origins.append({sourcePath, sourcePage ? *sourcePage : j});
    for (int j = pos; j < t; ++j)
        origins.append({targetPath, j});
    // The target's pages are one taking, the source's another, even when both are one file.
    QList<LinkDestinations::PageOrigin> linkOrigins;
    for (qsizetype i = 0; i < origins.size(); ++i) {
        const bool fromSource = i >= pos && i < pos + inserted;
        linkOrigins.append({origins[i].sourcePath, origins[i].page, fromSource ? 1 : 0});
    }
    QString text;
    const bool saved =
        saveDocumentWithOutline(lock, output.get(), outputPath,
                                insertedOutline(targetOutline, t, sourceOutline, sourceMap, pos, inserted),
                                OutlineLock::Keep, origins, linkOrigins, &text);
    output.reset();
    source.close();
    target.close();
    if (!saved) {
        fail(error, text);
        return false;
    }
    return true;
}
