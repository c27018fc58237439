/*
 * Reads a PDF's bookmark tree through PDFium into OutlineNode trees, then reshapes those trees
 * without touching PDFium again. Reading recurses between readChain, which walks siblings, and
 * readOutlineLevel, which fills one node and goes down to its children; both share one set of seen
 * items, so a cyclic outline still ends. Merging reads each input with a page offset and flattens
 * the joined result, while inserting remaps page numbers first and then flattens or renumbers.
 * Page indices are zero-based, and a negative one means the bookmark leads to no page.
 */
#include "PdfEditor.h"

#include <QRegularExpression>

#include <vector>

namespace {

// Levels 0 .. 63 are read; an item deeper than that becomes a default node.
constexpr int kMaxOutlineDepth = 63;

int destPage(FPDF_DOCUMENT document, FPDF_DEST dest, int pageOffset)
{
    // A failed lookup must not be shifted: with an offset of 10, -1 would turn into 9, a real page
    // of another input.
    const int index = FPDFDest_GetDestPageIndex(document, dest);
    return index < 0 ? -1 : index + pageOffset;
}

QString bookmarkTitle(FPDF_BOOKMARK bookmark)
{
    // The first call only asks for the size, in bytes of UTF-16 with the terminator: "Hi" gives 6
    // bytes, so 3 units, and the loop below cuts the length back to 2.
    const unsigned long bytes = FPDFBookmark_GetTitle(bookmark, nullptr, 0);
    if (bytes == 0)
        return {};
    std::vector<FPDF_WCHAR> units(bytes / 2, 0);
    FPDFBookmark_GetTitle(bookmark, units.data(), static_cast<unsigned long>(units.size() * 2));
    qsizetype length = 0;
    while (length < static_cast<qsizetype>(units.size()) && units[length] != 0)
        ++length;
    return QString(reinterpret_cast<const QChar*>(units.data()), length);
}

int bookmarkPage(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark, int pageOffset)
{
    // The item's own destination wins, even if it resolves to no page; the action is consulted
    // only when there is none.
    if (FPDF_DEST dest = FPDFBookmark_GetDest(document, bookmark))
        return destPage(document, dest, pageOffset);
    FPDF_ACTION action = FPDFBookmark_GetAction(bookmark);
    if (!action || FPDFAction_GetType(action) != PDFACTION_GOTO)
        return -1;
    FPDF_DEST dest = FPDFAction_GetDest(document, action);
    return dest ? destPage(document, dest, pageOffset) : -1;
}

// Reads one sibling chain into out. A chain that reaches an item already read in this
// walk, or one met earlier in the same chain (items past the depth limit are never
// recorded in seen), gets the default node for it and ends there: PDFium follows /Next
// and /First links as the file has them, cycles included.
void readChain(FPDF_DOCUMENT document, FPDF_BOOKMARK first, int pageOffset,
               QSet<FPDF_BOOKMARK>& seen, int depth, QList<OutlineNode>& out)
{
    QSet<FPDF_BOOKMARK> chain;
    for (FPDF_BOOKMARK item = first; item; item = FPDFBookmark_GetNextSibling(document, item)) {
        // Tested before the read below, which adds the item to seen; tested afterwards, nearly
        // every chain would stop at its first item.
        const bool repeated = seen.contains(item) || chain.contains(item);
        chain.insert(item);
        out.append(PdfEditor::readOutlineLevel(document, item, pageOffset, seen, depth));
        if (repeated)
            break;
    }
}

const QRegularExpression& genericPageTitle()
{
    // Built once, thread-safely, and only read afterwards.
    static const QRegularExpression pattern(QStringLiteral("^\\s*Page\\s+\\d+\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

QList<OutlineNode> PdfEditor::readOutline(FPDF_DOCUMENT document, int pageOffset)
{
    QList<OutlineNode> result;
    QSet<FPDF_BOOKMARK> seen;
    // A null bookmark asks PDFium for the first top-level item.
    readChain(document, FPDFBookmark_GetFirstChild(document, nullptr), pageOffset, seen, 0, result);
    return result;
}

OutlineNode PdfEditor::readOutlineLevel(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark,
                                        int pageOffset, QSet<FPDF_BOOKMARK>& seen, int depth)
{
    OutlineNode node;
    if (!bookmark || depth > kMaxOutlineDepth || seen.contains(bookmark))
        return node;
    // Recorded before the children, so an item that is its own descendant is not read again.
    seen.insert(bookmark);
    node.title = bookmarkTitle(bookmark);
    node.pageIndex = bookmarkPage(document, bookmark, pageOffset);
    readChain(document, FPDFBookmark_GetFirstChild(document, bookmark), pageOffset, seen, depth + 1,
              node.children);
    return node;
}

OutlineNode PdfEditor::readOutlineLevel(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark, int pageOffset)
{
    QSet<FPDF_BOOKMARK> seen;
    return readOutlineLevel(document, bookmark, pageOffset, seen, 0);
}

QList<OutlineNode> PdfEditor::remapOutline(const QList<OutlineNode>& outline, const QMap<int, int>& pageMap)
{
    QList<OutlineNode> result;
    for (const OutlineNode& old : outline) {
        OutlineNode node;
        node.title = old.title;
        node.pageIndex = old.pageIndex >= 0 ? pageMap.value(old.pageIndex, -1) : -1;
        node.children = remapOutline(old.children, pageMap);
        // A node whose page is not in the map survives with -1 as long as a descendant still has a
        // page, so the nesting above that descendant is kept.
        if (node.pageIndex >= 0 || !node.children.isEmpty())
            result.append(std::move(node));
    }
    return result;
}

// Parents come before their children. A node without a page or title adds no entry, but its
// children are still visited.
void PdfEditor::flattenOutline(const QList<OutlineNode>& outline, QList<OutlineEntry>& output)
{
    for (const OutlineNode& node : outline) {
        if (node.pageIndex >= 0 && !node.title.isEmpty())
            output.append(OutlineEntry{node.pageIndex, node.title});
        flattenOutline(node.children, output);
    }
}

// The result has one level in page order, with at least one node per page. With 3 pages and titles
// "A" and "B" both on index 1, it is "Page 1", "A", "B", "Page 3". Entries at or beyond pageCount
// are dropped.
QList<OutlineNode> PdfEditor::buildFlatOutline(const QList<OutlineNode>& outline, int pageCount)
{
    QList<OutlineEntry> entries;
    flattenOutline(outline, entries);
    QMap<int, QStringList> titlesByPage;
    for (const OutlineEntry& entry : entries)
        titlesByPage[entry.pageIndex].append(entry.title);

    QList<OutlineNode> result;
    for (int page = 0; page < pageCount; ++page) {
        const auto titles = titlesByPage.constFind(page);
        if (titles == titlesByPage.cend()) {
            result.append(OutlineNode{QStringLiteral("Page %1").arg(page + 1), page, {}});
            continue;
        }
        for (const QString& title : *titles)
            result.append(OutlineNode{title, page, {}});
    }
    return result;
}

bool PdfEditor::isGenericPageTitle(const QString& title)
{
    return genericPageTitle().match(title).hasMatch();
}

// The number follows the node's present page, so this belongs after remapOutline: "Page 2" now at
// index 4 becomes "Page 5".
void PdfEditor::renumberGenericPageTitles(QList<OutlineNode>& outline)
{
    for (OutlineNode& node : outline) {
        if (node.pageIndex >= 0 && isGenericPageTitle(node.title))
            node.title = QStringLiteral("Page %1").arg(node.pageIndex + 1);
        renumberGenericPageTitles(node.children);
    }
}

// Emptied titles are skipped by flattenOutline, so buildFlatOutline names such a page anew, or
// leaves it to its other titles.
void PdfEditor::clearGenericPageTitles(QList<OutlineNode>& outline)
{
    for (OutlineNode& node : outline) {
        if (isGenericPageTitle(node.title))
            node.title = QString();
        clearGenericPageTitles(node.children);
    }
}

int PdfEditor::countOutlineNodes(const QList<OutlineNode>& outline)
{
    int count = 0;
    for (const OutlineNode& node : outline)
        count += 1 + countOutlineNodes(node.children);
    return count;
}
