// Extract All through the window: names from the outline, the folder beside the file,
// every written file checked with qpdf and pdftotext, the desktop opener caught.
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfOracle.h"
#include "RawPdf.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// Stands in for the desktop's file manager.
class Opener : public QObject
{
    Q_OBJECT

public:
    Opener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~Opener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

// pageCount pages reading "Page N", whose outline items are written by hand: items[k]
// is item k's dictionary body, where "@k" stands for item k's reference and "#p" for
// page p's. The outline's /First is item 0.
QByteArray handOutline(int pageCount, const QList<QByteArray>& items)
{
    RawPdf raw;
    const int outlines = raw.reserve();
    QList<int> numbers;
    for (int i = 0; i < items.size(); ++i)
        numbers.append(raw.reserve());
    QVector<QByteArray> contents;
    for (int i = 0; i < pageCount; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(pageCount, QSizeF(612, 792)),
                                                "/Outlines " + ref(outlines), contents);
    const auto expand = [&](QByteArray body) {
        for (int i = int(items.size()) - 1; i >= 0; --i)
            body.replace("@" + QByteArray::number(i), ref(numbers[i]));
        for (int p = pageCount - 1; p >= 0; --p)
            body.replace("#" + QByteArray::number(p), ref(raw.pageObjects()[p]));
        return body;
    };
    for (int i = 0; i < items.size(); ++i)
        raw.set(numbers[i], "<< " + expand(items[i]) + " >>");
    raw.set(outlines, "<< /Type /Outlines /First " + ref(numbers.value(0)) + " >>");
    return raw.build(catalog);
}

QByteArray item(const QByteArray& title, int page, const QByteArray& links = {})
{
    QByteArray body = "/Title " + title;
    if (page >= 0)
        body += " /Dest [#" + QByteArray::number(page) + " /Fit]";
    return links.isEmpty() ? body : body + " " + links;
}

QStringList pdfNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Runs Extract All on the current tab and waits for the opener.
void runExtractAll(WindowFixture& f, Opener& opener)
{
    const qsizetype before = opener.opened.size();
    f.window().onExtractAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened.size() > before; }, 60000))
        << f.dialogs().warnings.join(QLatin1Char('\n')).toStdString();
}

// Each file in the folder: qpdf finds nothing wrong, and it holds one page reading the
// text its number names.
void expectOnePagePerFile(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(pdforacle::qpdfCheck(path)) << name.toStdString();
        const int page = name.section(QLatin1Char(' '), 0, 0).toInt();
        EXPECT_EQ(pdforacle::extractText(path).split(QLatin1Char('\f'), Qt::SkipEmptyParts).size(), 1);
        EXPECT_EQ(pdforacle::extractText(path).simplified(), QStringLiteral("Page %1").arg(page))
            << name.toStdString();
    }
}

}  // namespace

TEST(ExtractAllNames, NumbersCleaningAndCuts)
{
    const auto names = [](int count, const QHash<int, QString>& titles = {}) {
        return MainWindow::extractAllFileNames(QStringLiteral("b"), count, titles);
    };
    EXPECT_EQ(names(9).first(), QStringLiteral("1 - b"));
    EXPECT_EQ(names(9).last(), QStringLiteral("9 - b"));
    EXPECT_EQ(names(10).first(), QStringLiteral("01 - b"));
    EXPECT_EQ(names(10).last(), QStringLiteral("10 - b"));
    EXPECT_EQ(names(1000).first(), QStringLiteral("0001 - b"));
    EXPECT_EQ(names(1000).last(), QStringLiteral("1000 - b"));

    struct Case { QString raw; QString cleaned; };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const Case cases[] = {
        {"Part 1: Basics", "Part 1 Basics"},
        {" two\nlines\there ", "two lines here"},
        {"a\\b/c*d?e\"f<g>h|i\rj", "a b c d e f g h i j"},
        {"///", ""},
        {QString(100, QLatin1Char('a')), QString(80, QLatin1Char('a'))},
        {QString(79, QLatin1Char('x')) + QStringLiteral(" yyy"), QString(79, QLatin1Char('x'))},
        // unit 80 would split the 40th pair: the cut keeps 39 whole
        {QStringLiteral("a") + emoji.repeated(50), QStringLiteral("a") + emoji.repeated(39)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::cleanNamePart(c.raw), c.cleaned) << c.raw.toStdString();
    EXPECT_EQ(names(3, {{1, QStringLiteral("///")}})[1], QStringLiteral("2 - b"));

    // 80 CJK characters are 240 bytes of UTF-8: title, then base name give way so that
    // the name with " (k)" and ".pdf" fits a file name of 255 bytes.
    const QString cjk = QString(80, QChar(0x6587));
    for (int count : {9, 10, 1000}) {
        const QList<QString> list = MainWindow::extractAllFileNames(cjk, count, {{0, cjk}, {count - 1, cjk}});
        for (const QString& name : {list.first(), list.last()}) {
            const QString full = name + QStringLiteral(" (%1).pdf").arg(count);
            EXPECT_LE(full.toUtf8().size(), 255) << count;
            EXPECT_TRUE(name.isValidUtf16());
            EXPECT_FALSE(name.endsWith(QLatin1Char(' ')));
        }
        EXPECT_TRUE(list.first().startsWith(QStringLiteral("%1 - ").arg(1, int(QString::number(count).size()), 10,
                                                                       QLatin1Char('0')) + cjk.left(20)));
    }
}

TEST(WindowExtractAll, CtrlShiftEWithoutADocumentAsksForOne)
{
    WindowFixture f;
    QAction* extractAll = f.window().actionNamed(QStringLiteral("Extract All"));
    ASSERT_NE(extractAll, nullptr);
    EXPECT_TRUE(extractAll->isEnabled());
    EXPECT_EQ(extractAll->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    f.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
    QTest::keyClick(&f.window(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.dialogs().informations, QStringList{"Extract All|Please open a PDF first."});
}

TEST(WindowExtractAll, NamesPagesFromTheOutlineAndReplacesFilesOnASecondRun)
{
    WindowFixture f;
    Opener opener;
    const QList<QByteArray> items = {
        // 0: names page 3; its child points there too and loses
        item("(Part 1: Basics)", 2, "/First @1 /Next @2"),
        item("(Child)", 2),
        // 2: only slashes: takes page 6, and the later title does not name it
        item("(///)", 5, "/Next @3"),
        item("(Later)", 5, "/Next @4"),
        // 4: no destination, but its child names page 8
        item("(Folder)", -1, "/First @5"),
        item("(Deep: one)", 7),
    };
    const QString path = f.writePdf("Annual report.pdf", handOutline(12, items));
    ASSERT_TRUE(f.openAndWait(path));

    runExtractAll(f, opener);
    const QString folder = f.dir() + QStringLiteral("/Annual report - pages");
    EXPECT_EQ(opener.opened.last(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(f.dialogs().informations,
              QStringList{QStringLiteral("Extract All|Extracted 12 pages to:\n") + QDir::toNativeSeparators(folder)});
    QStringList expected;
    for (int i = 1; i <= 12; ++i)
        expected << QStringLiteral("%1 - Annual report").arg(i, 2, 10, QLatin1Char('0'));
    expected[2] = QStringLiteral("03 - Annual report - Part 1 Basics");
    expected[7] = QStringLiteral("08 - Annual report - Deep one");
    for (QString& name : expected)
        name += QStringLiteral(".pdf");
    expected.sort();
    EXPECT_EQ(pdfNames(folder), expected);
    expectOnePagePerFile(folder, expected);

    // A second run writes the same names again over what stands there.
    testfiles::write(folder + QStringLiteral("/04 - Annual report.pdf"), QByteArray("damaged"));
    runExtractAll(f, opener);
    EXPECT_EQ(pdfNames(folder), expected);
    EXPECT_TRUE(pdforacle::qpdfCheck(folder + QStringLiteral("/04 - Annual report.pdf")));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
    // The editor read the document's file itself: no working copy was made.
    EXPECT_TRUE(f.workingCopies().isEmpty());
}

TEST(WindowExtractAll, DamagedOutlinesEndTheWalk)
{
    WindowFixture f;
    Opener opener;
    struct Case { const char* name; QList<QByteArray> items; QString page1; QString page2; };
    QList<QByteArray> deep;
    for (int level = 0; level < 200; ++level) {
        deep << item("(L" + QByteArray::number(level) + ")", level == 100 ? 1 : (level == 0 ? 0 : -1),
                     level < 199 ? "/First @" + QByteArray::number(level + 1) : QByteArray());
    }
    const Case cases[] = {
        {"cyclic", {item("(A)", 0, "/Next @1"), item("(B)", 1, "/Next @0 /First @0")}, " - A", " - B"},
        {"deep", deep, " - L0", ""},
    };
    for (const Case& c : cases) {
        const QString file = QString::fromLatin1(c.name);
        ASSERT_TRUE(f.openAndWait(f.writePdf(file + QStringLiteral(".pdf"), handOutline(2, c.items))));
        runExtractAll(f, opener);
        const QString folder = f.dir() + QLatin1Char('/') + file + QStringLiteral(" - pages");
        const QStringList expected = {QStringLiteral("1 - ") + file + c.page1 + QStringLiteral(".pdf"),
                                      QStringLiteral("2 - ") + file + c.page2 + QStringLiteral(".pdf")};
        EXPECT_EQ(pdfNames(folder), expected) << c.name;
        expectOnePagePerFile(folder, expected);
    }
}

TEST(WindowExtractAll, LongCjkTitlesAreAllWritten)
{
    WindowFixture f;
    Opener opener;
    const int pages = 3;
    QList<QByteArray> items;
    QStringList titles;
    for (int i = 0; i < pages; ++i) {
        const QString title = QString(80, QChar(0x4E00 + i));
        titles << title;
        items << item(RawPdf::utf16Hex(title), i, i + 1 < pages ? "/Next @" + QByteArray::number(i + 1) : QByteArray());
    }
    const QString base = QString::fromUtf8("\xE5\xA0\xB1\xE5\x91\x8A");
    ASSERT_TRUE(f.openAndWait(f.writePdf(base + QStringLiteral(".pdf"), handOutline(pages, items))));
    runExtractAll(f, opener);
    const QString folder = f.dir() + QLatin1Char('/') + base + QStringLiteral(" - pages");
    const QStringList written = pdfNames(folder);
    ASSERT_EQ(written.size(), pages) << f.dialogs().warnings.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < pages; ++i) {
        EXPECT_TRUE(written[i].startsWith(QStringLiteral("%1 - ").arg(i + 1)));
        // 240 bytes of title do not fit beside the rest: it is cut, not dropped.
        EXPECT_TRUE(written[i].contains(base + QStringLiteral(" - ") + titles[i].left(70))) << written[i].toStdString();
        EXPECT_LE(written[i].toUtf8().size(), 255);
    }
    expectOnePagePerFile(folder, written);
}

#include "WindowExtractAllTest.moc"

TEST(WindowExtractAll, AfterAPageEditTheFolderGoesBesideTheUsersFile)
{
    WindowFixture f;
    Opener opener;
    DocTab* tab = f.openAndWait(f.writePdf("edited.pdf", PdfBuilder::textDocument(3)));
    ASSERT_TRUE(tab);
    f.window().onPagesReordered({2, 1, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->modified; }, 20000));
    ASSERT_TRUE(tab->document->path().startsWith(f.tempDir()));

    runExtractAll(f, opener);
    const QString folder = f.dir() + QStringLiteral("/edited - pages");
    EXPECT_EQ(opener.opened.last(), QUrl::fromLocalFile(folder));
    const QStringList names = {"1 - edited.pdf", "2 - edited.pdf", "3 - edited.pdf"};
    EXPECT_EQ(pdfNames(folder), names);
    // The pages in the order the user sees them.
    EXPECT_EQ(pdforacle::extractText(folder + QStringLiteral("/1 - edited.pdf")).simplified(),
              QStringLiteral("Page 3"));
    EXPECT_TRUE(QDir(f.tempDir()).entryList({QStringLiteral("* - pages")}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
    // The copy of the modified tab made for the editor is gone, and nothing keeps it open.
    EXPECT_EQ(f.workingCopies(), QStringList{QFileInfo(tab->document->path()).fileName()});
    // Its last readers (the retired thumbnail worker among them) let it go on their own
    // threads.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return testfiles::openRemovedFiles().filter(f.tempDir()).isEmpty(); }, kWaitMs))
        << testfiles::openRemovedFiles().filter(f.tempDir()).join(' ').toStdString();
}
