/*
 * Checks how the print dialog turns typed page-range text into zero-based, inclusive ranges. A
 * table test hands text and a page count to a helper, which builds a PDF of that length, puts the
 * text into the dialog's edit field and returns what the dialog parses.
 */
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PrintDialog.h"
#include "QtPrinters.h"
#include "TestFiles.h"

inline void PrintTo(const PageRange& r, std::ostream* os) { *os << '(' << r.from << ", " << r.to << ')'; }

namespace {

QList<PageRange> parse(const QString& text, int pageCount)
{
    // Locals are destroyed in reverse order: the dialog goes before the document it points to, and
    // the document before the directory holding its file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.pdf"));
    testfiles::write(path, PdfBuilder::pagesOfSize(pageCount, 100, 100));
    PdfDocument document;
    EXPECT_TRUE(document.open(path));
    PrintDialog dialog(&document);
    dialog.findChild<QLineEdit*>(QStringLiteral("rangeEdit"))->setText(text);
    return dialog.parsePageRange();
}

}  // namespace

TEST(PageRange, TextBecomesRangesInTheOrderWritten)
{
    struct Case {
        const char* text;
        int pages;
        QList<PageRange> ranges;
    };
    // 7-9 on 6 pages keeps its start, index 6, while its end is cut to the last index, 5; a lone
    // 12 on 10 pages gives no entry at all.
    const Case cases[] = {
        {"", 5, {{0, 4}}},
        {"   ", 5, {{0, 4}}},
        {"1-3, 5, 7-9", 6, {{0, 2}, {4, 4}, {6, 5}}},
        {"0", 10, {}},
        {"x", 10, {}},
        {"12", 10, {}},
        {"99999999999", 10, {}},
        {"-4", 10, {{0, 3}}},
        {"0-2", 10, {{0, 1}}},
        {"9-12", 10, {{8, 9}}},
        // Empty runs: a start past the last page, an end before the start or missing.
        {"4-", 10, {{3, -1}}},
        {"5-2", 10, {{4, 1}}},
        {"2-", 1, {{1, -1}}},
        {"5-3", 1, {{4, 0}}},
        {"-", 1, {{0, -1}}},
        {"0-0", 1, {{0, -1}}},
        {"abc-xyz", 1, {{0, -1}}},
        {"300-400", 252, {{299, 251}}},
        {"1-2-3", 10, {}},
        {"3,1,3", 10, {{2, 2}, {0, 0}, {2, 2}}},
        {" 2 - 3 ", 10, {{1, 2}}},
        {",,2,,", 10, {{1, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(QString::fromUtf8(c.text), c.pages), c.ranges) << '"' << c.text << "\" on " << c.pages;
}
