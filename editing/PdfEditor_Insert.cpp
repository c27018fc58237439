#include "PdfEditor.h"

#include <algorithm>
#include <vector>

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
    PdfiumLocker lock;
    QString text;
    LoadedDocument source = loadDocument(sourcePath, &text);
    if (!source) {
        fail(error, text);
        return false;
    }
    LoadedDocument target = loadDocument(targetPath, &text);
    if (!target) {
        fail(error, text);
        return false;
    }
    const int s = FPDF_GetPageCount(source.document());
    const int t = FPDF_GetPageCount(target.document());
    if (sourcePage < 0 || sourcePage >= s) {
        fail(error, QStringLiteral("Source page index out of range"));
        return false;
    }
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
    if (!FPDF_ImportPagesByIndex(output.get(), source.document(), &sourcePage, 1, pos)) {
        fail(error, QStringLiteral("Failed to import source page"));
        return false;
    }
    if (pos < t) {
        const std::vector<int> trailing = pagelists::run(pos, t - 1);
        if (!FPDF_ImportPagesByIndex(output.get(), target.document(), trailing.data(),
                                     static_cast<unsigned long>(trailing.size()), pos + 1)) {
            fail(error, QStringLiteral("Failed to import trailing target pages"));
            return false;
        }
    }
    const bool saved = saveDocument(output.get(), outputPath, &text);
    output.reset();
    source.close();
    target.close();
    if (!saved) {
        fail(error, text);
        return false;
    }
    writeOutlineTree(outputPath, insertedOutline(targetOutline, t, sourceOutline, {{sourcePage, pos}}, pos, 1));
    return true;
}

bool PdfEditor::insertDocumentAt(const QString& targetPath, int insertAt, const QString& sourcePath,
                                 const QString& outputPath, QString* error)
{
    PdfiumLocker lock;
    QString text;
    LoadedDocument source = loadDocument(sourcePath, &text);
    if (!source) {
        fail(error, text);
        return false;
    }
    LoadedDocument target = loadDocument(targetPath, &text);
    if (!target) {
        fail(error, text);
        return false;
    }
    const int s = FPDF_GetPageCount(source.document());
    const int t = FPDF_GetPageCount(target.document());
    if (s < 1) {
        fail(error, QStringLiteral("Source PDF has no pages"));
        return false;
    }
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
    if (!FPDF_ImportPagesByIndex(output.get(), source.document(), nullptr, 0, pos)) {
        fail(error, QStringLiteral("Failed to import source pages"));
        return false;
    }
    if (pos < t) {
        const std::vector<int> trailing = pagelists::run(pos, t - 1);
        if (!FPDF_ImportPagesByIndex(output.get(), target.document(), trailing.data(),
                                     static_cast<unsigned long>(trailing.size()), pos + s)) {
            fail(error, QStringLiteral("Failed to import trailing target pages"));
            return false;
        }
    }
    const bool saved = saveDocument(output.get(), outputPath, &text);
    output.reset();
    source.close();
    target.close();
    if (!saved) {
        fail(error, text);
        return false;
    }
    QMap<int, int> sourceMap;
    for (int j = 0; j < s; ++j)
        sourceMap.insert(j, j + pos);
    writeOutlineTree(outputPath, insertedOutline(targetOutline, t, sourceOutline, sourceMap, pos, s));
    return true;
}
