// The page menu of the side panel and the panel's reorders and extraction, through the
// window with scripted dialogs; page order read back with pdftotext.
#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <utility>

#include "AnnotationManager.h"
#include "ItemDrop.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfEditor.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

QString docTexts(const DocTab* tab)
{
    return pdforacle::pageTexts(tab->document->path());
}

// Chooses the entry reached through the given texts (submenus first), after recording
// every entry of the menu and its submenus as "text" or "submenu/text".
struct MenuChoice
{
    QStringList path;
    QStringList seen;

    QAction* operator()(QMenu* menu)
    {
        seen.clear();
        return walk(menu, QString(), 0);
    }

    QAction* walk(QMenu* menu, const QString& prefix, int depth)
    {
        QAction* found = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            seen << prefix + action->text();
            const bool onPath = depth < path.size() && action->text() == path[depth];
            if (QMenu* sub = action->menu()) {
                QAction* inner = walk(sub, prefix + action->text() + QLatin1Char('/'), onPath ? depth + 1 : 99);
                if (onPath)
                    found = inner;
            } else if (onPath && depth == path.size() - 1) {
                found = action;
            }
        }
        return found;
    }
};

// Runs the page menu of the current tab on pageIndex and chooses the entry; the
// operation runs on the pool, and this returns once it has ended.
QStringList chooseFromMenu(WindowFixture& f, int pageIndex, const QStringList& entry)
{
    auto choice = std::make_shared<MenuChoice>();
    choice->path = entry;
    f.dialogs().menuAnswer = [choice](QMenu* menu) { return (*choice)(menu); };
    f.window().onPageContextMenu(pageIndex, QPoint(100, 100));
    f.dialogs().menuAnswer = nullptr;
    EXPECT_TRUE(waitForIdleTabs(f));
    return choice->seen;
}

QList<AnnotInfo> annotsOf(DocTab* tab)
{
    return tab->annotations->listAllAnnots(tab->document->pageCount());
}

// Markup made in the window and not saved: in the open document only, the tab modified.
void addUnsavedMarkup(DocTab* tab, int page)
{
    ASSERT_TRUE(addSquareAnnotation(tab, page));
    tab->modified = true;
}

int squaresOn(DocTab* tab, int page)
{
    int n = 0;
    for (const AnnotInfo& info : annotsOf(tab))
        if (info.pageIndex == page && info.rect.width() > 0)
            ++n;
    return n;
}

void makeCurrent(WindowFixture& f, DocTab* tab)
{
    f.window().tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tab->view));
}

}  // namespace

TEST(WindowPageOps, DeleteGuardsTheOnlyPageAndMovesOffARemovedLastPage)
{
    WindowFixture f;
    DocTab* single = f.openAndWait(f.writePdf("one.pdf", PdfBuilder::textDocument(1)));
    ASSERT_TRUE(single);
    const QString before = single->document->path();
    chooseFromMenu(f, 0, {"Delete Page…"});
    EXPECT_EQ(f.dialogs().informations,
              QStringList{"Delete Page|Cannot delete the only page in a document."});
    EXPECT_TRUE(f.dialogs().questions.isEmpty());
    EXPECT_EQ(single->document->path(), before);
    EXPECT_FALSE(single->modified);

    struct Case { int pages; int current; int deleted; int currentAfter; const char* texts; };
    const Case cases[] = {
        {3, 2, 2, 1, "Page 1|Page 2"},          // the current last page goes: the new last shows
        {4, 2, 0, 1, "Page 2|Page 3|Page 4"},   // an earlier page goes: the page read stays shown
        {4, 1, 3, 1, "Page 1|Page 2|Page 3"},
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("doc%1_%2.pdf").arg(c.pages).arg(c.deleted);
        DocTab* tab = f.openAndWait(f.writePdf(name, PdfBuilder::textDocument(c.pages)));
        ASSERT_TRUE(tab);
        f.window().onPageChanged(c.current);
        ASSERT_EQ(tab->currentPage, c.current);
        f.dialogs().questions.clear();
        f.dialogs().answers = {QMessageBox::Yes};
        chooseFromMenu(f, c.deleted, {"Delete Page…"});
        EXPECT_EQ(f.dialogs().questions,
                  QStringList{QStringLiteral("Delete Page|Permanently delete page %1 from\n\"%2\"?")
                                  .arg(c.deleted + 1)
                                  .arg(name)});
        EXPECT_EQ(docTexts(tab), QString::fromLatin1(c.texts)) << name.toStdString();
        EXPECT_EQ(tab->currentPage, c.currentAfter) << name.toStdString();
        EXPECT_TRUE(tab->modified);
    }
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowPageOps, InsertBeforeTheFirstAndAfterTheLastPageKeepsThePageRead)
{
    WindowFixture f;
    const QString source = f.writePdf("insert.pdf", PdfBuilder::textDocument(2, QStringLiteral("new")));
    // The page read stays shown: pages inserted before it move it on.
    struct Case { const char* entry; int page; const char* texts; int currentAfter; };
    const Case cases[] = {
        {"Before This Page", 0, "Page 1 new|Page 2 new|Page 1|Page 2|Page 3", 3},
        {"After This Page", 2, "Page 1|Page 2|Page 3|Page 1 new|Page 2 new", 1},
    };
    for (const Case& c : cases) {
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("%1.pdf").arg(c.page), PdfBuilder::textDocument(3)));
        ASSERT_TRUE(tab);
        f.window().onPageChanged(1);
        f.dialogs().openAnswer = source;
        chooseFromMenu(f, c.page, {"Insert Pages from File…", c.entry});
        EXPECT_EQ(docTexts(tab), QString::fromLatin1(c.texts)) << c.entry;
        EXPECT_EQ(tab->currentPage, c.currentAfter);
        EXPECT_TRUE(tab->modified);
    }

    // A damaged source: the editor's own text in the box, the document as it was.
    DocTab* tab = f.window().documentTabs().last();
    const QString before = tab->document->path();
    const QString damaged = f.writePdf("damaged.pdf", QByteArray("%PDF-1.7\nnot a pdf at all\n"));
    QString expected;
    {
        PdfEditor reference;
        const QString scratch = f.dir() + QStringLiteral("/scratch.pdf");
        ASSERT_FALSE(reference.insertDocumentAt(before, 0, damaged, scratch, &expected));
    }
    ASSERT_FALSE(expected.isEmpty());
    f.dialogs().openAnswer = damaged;
    chooseFromMenu(f, 0, {"Insert Pages from File…", "Before This Page"});
    EXPECT_EQ(f.dialogs().warnings, QStringList{QStringLiteral("Insert Error|") + expected});
    EXPECT_EQ(tab->document->path(), before);
    // Nothing is left of the failed operation but the tabs' own working copies.
    EXPECT_EQ(f.workingCopies().size(), 2);
}

// Files no larger than this can be written while it stands; a write past it fails (and
// does not end the process).
class FileSizeCap
{
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_old;
        capped.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    }
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Pages inserted whose file could not take the update that gives their links back (the
// disk takes only a few bytes more than PDFium's file) come in as PDFium wrote them, and
// the window says whose links could not be kept instead of only that the pages came in.
// The box opens once the tab shows the pages, as the handler's last step: what lands
// while it is open (another tab's reorder adopted, the inserted tab closed, which asks
// about its unsaved pages) is carried out, and nothing after it touches either tab.
TEST(WindowPageOps, AnInsertThatCouldNotKeepTheLinksSaysSo)
{
    WindowFixture f;
    DocTab* other = f.openAndWait(f.writePdf("other.pdf", PdfBuilder::textDocument(3, QStringLiteral("other"))));
    ASSERT_TRUE(other);
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(300, 300), QSizeF(300, 300)}, {},
                                                {"BT /F1 12 Tf 20 250 Td (linked 1) Tj ET", "BT /F1 12 Tf 20 250 Td (linked 2) Tj ET"});
    const QVector<int> pages = raw.pageObjects();
    const QByteArray ref2 = QByteArray::number(pages[1]) + " 0 R";
    raw.set(pages[0], "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                          " 0 R /MediaBox [0 0 300 300] /Contents " + QByteArray::number(pages[0] - 1) +
                          " 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [20 20 120 40] /Dest [" + ref2 +
                          " /Fit] >>] >>");
    const QString source = f.writePdf("linked.pdf", raw.build(catalog));
    DocTab* tab = f.openAndWait(f.writePdf("target.pdf", PdfBuilder::textDocument(2)));
    ASSERT_TRUE(tab);
    qint64 pdfiumBytes = 0;
    {
        PdfEditor reference;
        QString error;
        const QString scratch = f.dir() + QStringLiteral("/scratch.pdf");
        ASSERT_TRUE(reference.insertDocumentAt(tab->document->path(), 0, source, scratch, &error)) << error.toStdString();
        pdfiumBytes = testfiles::read(scratch).indexOf("%%EOF") + 7;
    }
    f.dialogs().openAnswer = source;
    int pagesUnderTheBox = -1;
    QString otherUnderTheBox;
    bool boxOpened = false;
    f.dialogs().asked = [&](const QString&) {
        if (std::exchange(boxOpened, true))
            return;
        pagesUnderTheBox = tab->document->pageCount();
        // Under the box: the other tab's reorder runs and is adopted, then the inserted
        // tab is closed.
        makeCurrent(f, other);
        f.window().onPagesReordered({2, 1, 0});
        EXPECT_TRUE(QTest::qWaitFor([&] { return docTexts(other).startsWith("Page 3"); }, kWaitMs));
        otherUnderTheBox = docTexts(other);
        // The tab holds the inserted pages unsaved: its close asks, and is told to discard.
        f.dialogs().answers = {QMessageBox::Discard};
        f.window().onTabClose(f.window().tabWidget()->indexOf(reinterpret_cast<QWidget*>(tab->view)));
    };
    {
        const FileSizeCap cap(rlim_t(pdfiumBytes) + 16);
        makeCurrent(f, tab);
        chooseFromMenu(f, 0, {"Insert Pages from File…", "Before This Page"});
    }
    f.dialogs().asked = nullptr;
    EXPECT_EQ(pagesUnderTheBox, 4);
    EXPECT_EQ(f.dialogs().warnings,
              QStringList{QStringLiteral("Insert Error|The links of these files could not be kept: linked.pdf")});
    EXPECT_EQ(otherUnderTheBox, QStringLiteral("Page 3 other|Page 2 other|Page 1 other"));
    EXPECT_EQ(f.dialogs().questions,
              QStringList{QStringLiteral("Unsaved Changes|Do you want to save changes to \"target.pdf\"?")});
    ASSERT_EQ(f.window().documentTabs().size(), 1);
    EXPECT_EQ(f.window().documentTabs().first(), other);
    EXPECT_EQ(docTexts(other), otherUnderTheBox);
}

TEST(WindowPageOps, SendToTabListsTheOtherTabsAndAppendsToTheReceiver)
{
    WindowFixture f;
    DocTab* a = f.openAndWait(f.writePdf("a.pdf", PdfBuilder::textDocument(2, QStringLiteral("alpha"))));
    DocTab* b = f.openAndWait(f.writePdf("b.pdf", PdfBuilder::textDocument(3, QStringLiteral("beta"))));
    DocTab* c = f.openAndWait(f.writePdf("c.pdf", PdfBuilder::textDocument(1, QStringLiteral("gamma"))));
    ASSERT_TRUE(a && b && c);

    // One tab alone has no "Send to Tab →"; b edited is listed under its working copy.
    makeCurrent(f, b);
    f.dialogs().answers = {QMessageBox::Yes};
    chooseFromMenu(f, 2, {"Delete Page…"});
    ASSERT_TRUE(b->modified);
    const QString bCopy = QFileInfo(b->document->path()).fileName();
    EXPECT_TRUE(bCopy.endsWith(QStringLiteral(".veltmp")));

    makeCurrent(f, a);
    const QStringList seen = chooseFromMenu(f, 1, {"Send to Tab →", "c.pdf"});
    EXPECT_EQ(seen, (QStringList{"Page 2 of 2", "Insert Pages from File…", "Insert Pages from File…/Before This Page",
                                 "Insert Pages from File…/After This Page", "Delete Page…", "Extract to New File…",
                                 "Send to Tab →", "Send to Tab →/" + bCopy, "Send to Tab →/c.pdf"}));
    EXPECT_EQ(docTexts(c), QStringLiteral("Page 1 gamma|Page 2 alpha"));
    EXPECT_TRUE(c->modified);
    EXPECT_EQ(f.window().currentTab(), a);
    EXPECT_FALSE(a->modified);
    EXPECT_EQ(docTexts(a), QStringLiteral("Page 1 alpha|Page 2 alpha"));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowPageOps, OneTabHasNoSendEntry)
{
    WindowFixture f;
    ASSERT_TRUE(f.openAndWait(f.writePdf("a.pdf", PdfBuilder::textDocument(2))));
    const QStringList seen = chooseFromMenu(f, 0, {});
    EXPECT_FALSE(seen.contains(QStringLiteral("Send to Tab →")));
    EXPECT_TRUE(seen.contains(QStringLiteral("Extract to New File…")));
}

TEST(WindowPageOps, PageReorderKeepsTheViewedPageAndIgnoresAListOfTheWrongLength)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("r.pdf", PdfBuilder::textDocument(3)));
    ASSERT_TRUE(tab);
    const QString before = tab->document->path();
    f.window().onPagesReordered({1, 0});
    f.window().onPagesReordered({2, 1, 0, 0});
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->document->path(), before);
    EXPECT_FALSE(tab->modified);

    f.window().onPageChanged(0);
    f.window().onPagesReordered({2, 0, 1});
    EXPECT_EQ(tab->currentPage, 0);   // the document keeps its order until the result is in
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->modified; }, 20000));
    EXPECT_EQ(docTexts(tab), QStringLiteral("Page 3|Page 1|Page 2"));
    EXPECT_EQ(tab->currentPage, 1);
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowPageOps, DroppingAThumbnailReordersTheFile)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("d.pdf", PdfBuilder::textDocument(4)));
    ASSERT_TRUE(tab);
    // The second opening stage binds the list again: the drop comes after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 20000));
    auto* list = f.window().sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("thumbnailList"));
    ASSERT_TRUE(list && list->count() == 4);
    // Page 4 onto the upper half of page 2 (the window's panel shows one thumbnail a line):
    // it goes before page 2.
    const QRect second = list->visualItemRect(list->item(1));
    QSignalSpy reordered(f.window().sidePanelWidget(), &ThumbnailPanel::pagesReordered);
    EXPECT_TRUE(dropRowsOnViewport(list, {3}, second.center() - QPoint(0, second.height() / 4)));
    ASSERT_TRUE(reordered.wait(20000));
    EXPECT_EQ(reordered.first().first().value<QList<int>>(), (QList<int>{0, 3, 1, 2}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->modified; }, 20000));
    EXPECT_EQ(docTexts(tab), QStringLiteral("Page 1|Page 4|Page 2|Page 3"));
    EXPECT_TRUE(pdforacle::qpdfCheck(tab->document->path()));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowPageOps, AfterAPageEditThePropertiesNameTheUsersFile)
{
    WindowFixture f;
    const QString path = f.writePdf("props.pdf", PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    f.dialogs().answers = {QMessageBox::Yes};
    chooseFromMenu(f, 1, {"Delete Page…"});
    ASSERT_TRUE(tab->modified);
    ASSERT_NE(tab->document->path(), path);

    f.window().sidePanelWidget()->findChild<QButtonGroup*>()->button(ThumbnailPanel::PropertiesTab)->click();
    auto* tree = f.window().sidePanelWidget()->findChild<QTreeWidget*>(QStringLiteral("propertiesTree"));
    ASSERT_NE(tree, nullptr);
    const auto value = [tree](const QString& label) {
        for (int row = 0; row < tree->topLevelItemCount(); ++row)
            if (tree->topLevelItem(row)->text(0) == label)
                return tree->topLevelItem(row)->text(1);
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return value(QStringLiteral("Pages")) == QStringLiteral("2"); }, 20000));
    EXPECT_EQ(value(QStringLiteral("File Path")), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(value(QStringLiteral("File Size")), ThumbnailPanel::formatFileSize(QFileInfo(path).size()));
}

TEST(WindowPageOps, BookmarkReorderChangesTheTopLevelOrder)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("outline.pdf", threeBookmarkedPages()));
    ASSERT_TRUE(tab);

    f.window().onBookmarksReordered({2, 0, 1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->modified; }, 20000));
    PdfiumLocker lock;
    const QList<OutlineNode> outline = PdfEditor::readOutline(tab->document->handle(), 0);
    QStringList order;
    for (const OutlineNode& node : outline)
        order << node.title;
    EXPECT_EQ(order, (QStringList{"C", "A", "B"}));
}

TEST(WindowPageOps, ExtractedFilesGoWhereTyped)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("src.pdf", PdfBuilder::textDocument(4)));
    ASSERT_TRUE(tab);
    const auto waitForTabs = [&](int n) {
        return QTest::qWaitFor([&] { return f.window().documentTabs().size() == n; }, 20000);
    };

    // Selected pages: ".pdf" added to a bare name, an upper-case suffix kept.
    struct Case { const char* typed; const char* written; };
    const Case cases[] = {{"x", "x.pdf"}, {"X.PDF", "X.PDF"}};
    int tabs = 1;
    for (const Case& c : cases) {
        makeCurrent(f, tab);
        f.dialogs().saveAnswers = {f.dir() + QLatin1Char('/') + QString::fromLatin1(c.typed)};
        f.window().onExtractPagesRequested({3, 1});
        ASSERT_TRUE(waitForTabs(++tabs)) << c.typed;
        const QString written = f.dir() + QLatin1Char('/') + QString::fromLatin1(c.written);
        EXPECT_EQ(pdforacle::pageTexts(written), QStringLiteral("Page 4|Page 2"));
        EXPECT_TRUE(pdforacle::qpdfCheck(written));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.window().documentTabs().last()->openTask.isFinished(); }));
        EXPECT_EQ(QFileInfo(f.window().documentTabs().last()->document->path()).fileName(),
                  QString::fromLatin1(c.written));
    }
    EXPECT_FALSE(QFileInfo::exists(f.dir() + QStringLiteral("/X.PDF.pdf")));

    // One page from the menu: ".pdf" added there too.
    makeCurrent(f, tab);
    f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/single")};
    chooseFromMenu(f, 2, {"Extract to New File…"});
    EXPECT_EQ(pdforacle::pageTexts(f.dir() + QStringLiteral("/single.pdf")), QStringLiteral("Page 3"));
    EXPECT_FALSE(QFileInfo::exists(f.dir() + QStringLiteral("/single")));
    ASSERT_TRUE(waitForTabs(++tabs));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowPageOps, UnsavedMarkupSurvivesEveryPageEdit)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("m.pdf", PdfBuilder::textDocument(3)));
    DocTab* other = f.openAndWait(f.writePdf("o.pdf", PdfBuilder::textDocument(1, QStringLiteral("other"))));
    ASSERT_TRUE(tab && other);
    makeCurrent(f, tab);
    const QString inserted = f.writePdf("ins.pdf", PdfBuilder::textDocument(1, QStringLiteral("ins")));

    // Insert before page 1: the markup of page 1 moves to page 2.
    addUnsavedMarkup(tab, 0);
    f.dialogs().openAnswer = inserted;
    chooseFromMenu(f, 0, {"Insert Pages from File…", "Before This Page"});
    EXPECT_EQ(squaresOn(tab, 1), 1);

    // Delete another page: new markup on the last page and the old one both stay.
    addUnsavedMarkup(tab, 3);
    f.dialogs().answers = {QMessageBox::Yes};
    chooseFromMenu(f, 0, {"Delete Page…"});
    EXPECT_EQ(docTexts(tab), QStringLiteral("Page 1|Page 2|Page 3"));
    EXPECT_EQ(squaresOn(tab, 0), 1);
    EXPECT_EQ(squaresOn(tab, 2), 1);

    // Reorder: the marked pages carry their markup to their new places.
    addUnsavedMarkup(tab, 1);
    const QString beforeReorder = tab->document->path();
    f.window().onPagesReordered({2, 1, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->document->path() != beforeReorder; }, 20000));
    EXPECT_EQ(docTexts(tab), QStringLiteral("Page 3|Page 2|Page 1"));
    EXPECT_EQ(squaresOn(tab, 0), 1);
    EXPECT_EQ(squaresOn(tab, 1), 1);
    EXPECT_EQ(squaresOn(tab, 2), 1);

    // Send: the receiver keeps its own unsaved markup and gets the sent page's.
    addUnsavedMarkup(other, 0);
    chooseFromMenu(f, 0, {"Send to Tab →", "o.pdf"});
    EXPECT_EQ(docTexts(other), QStringLiteral("Page 1 other|Page 3"));
    EXPECT_EQ(squaresOn(other, 0), 1);
    EXPECT_EQ(squaresOn(other, 1), 1);
    EXPECT_EQ(squaresOn(tab, 0), 1);

    // The flushed copies are gone: one working copy per edited tab.
    EXPECT_EQ(f.workingCopies().size(), 2) << f.workingCopies().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowPageOps, AReorderOfAClosedTabLeavesNoFile)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("gone.pdf", PdfBuilder::textDocument(3)));
    ASSERT_TRUE(tab);
    // The handler runs from the event loop, so the tab is gone before it, however soon
    // the task ends.
    f.window().onPagesReordered({2, 1, 0});
    EXPECT_EQ(f.workingCopies().size(), 1);
    f.dialogs().choiceAnswers = {1};   // the close asks about the reorder running: discard it
    f.window().onTabClose(0);
    ASSERT_EQ(f.dialogs().choices.size(), 1);
    ASSERT_TRUE(f.window().documentTabs().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::overrideCursor() == nullptr; }, 20000));
    EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(QLatin1Char(' ')).toStdString();
}

TEST(WindowPageOps, MenuEditsReportInTheStatusBarAndAFailureLeavesNoFileBehind)
{
    WindowFixture f;
    DocTab* a = f.openAndWait(f.writePdf("a.pdf", PdfBuilder::textDocument(2, QStringLiteral("alpha"))));
    DocTab* b = f.openAndWait(f.writePdf("b.pdf", PdfBuilder::textDocument(2, QStringLiteral("beta"))));
    ASSERT_TRUE(a && b);
    const auto status = [&] { return f.window().statusBar()->currentMessage(); };

    // The receiver is named as it was before the edit, not by its new working copy.
    makeCurrent(f, a);
    chooseFromMenu(f, 0, {"Send to Tab →", "b.pdf"});
    EXPECT_EQ(status(), QStringLiteral("Page sent to b.pdf"));
    // The receiver, in the background, renders its page: the status stays the current tab's.
    QImage rendered(20, 20, QImage::Format_RGB32);
    rendered.fill(Qt::white);
    emit b->renderer->pageReady(b->currentPage, rendered);
    EXPECT_EQ(status(), QStringLiteral("Page sent to b.pdf"));
    f.dialogs().openAnswer = f.writePdf("ins.pdf", PdfBuilder::textDocument(1, QStringLiteral("ins")));
    chooseFromMenu(f, 0, {"Insert Pages from File…", "After This Page"});
    EXPECT_EQ(status(), QStringLiteral("Pages inserted"));
    f.dialogs().answers = {QMessageBox::Yes};
    chooseFromMenu(f, 1, {"Delete Page…"});
    EXPECT_EQ(status(), QStringLiteral("Page deleted"));
    ASSERT_TRUE(f.dialogs().warnings.isEmpty());
    EXPECT_EQ(docTexts(a), QStringLiteral("Page 1 alpha|Page 2 alpha"));
    EXPECT_EQ(docTexts(b), QStringLiteral("Page 1 beta|Page 2 beta|Page 1 alpha"));
    ASSERT_EQ(f.workingCopies().size(), 2);

    // Failures with unsaved markup in both tabs: the editor's text under "Error", both
    // documents as they were, and neither flushed copies nor an output left.
    addUnsavedMarkup(a, 0);
    addUnsavedMarkup(b, 0);
    const QString aBefore = a->document->path(), bBefore = b->document->path();
    const QString unwritable = f.dir() + QStringLiteral("/missing/page.pdf");
    f.dialogs().saveAnswers = {unwritable};
    chooseFromMenu(f, 0, {"Extract to New File…"});
    EXPECT_EQ(f.dialogs().warnings, QStringList{QStringLiteral("Error|Cannot write: ") + unwritable});
    EXPECT_EQ(f.window().documentTabs().size(), 2);

    f.dialogs().warnings.clear();
    makeCurrent(f, b);
    chooseFromMenu(f, 9, {"Send to Tab →", QFileInfo(aBefore).fileName()});
    EXPECT_EQ(f.dialogs().warnings, QStringList{"Error|Source page index out of range"});
    EXPECT_EQ(a->document->path(), aBefore);
    EXPECT_EQ(b->document->path(), bBefore);
    EXPECT_EQ(f.workingCopies().size(), 2) << f.workingCopies().join(QLatin1Char(' ')).toStdString();
}

// A page operation on a tab with unsaved markup writes that markup into a copy for the
// editor; once the copy is removed, nothing keeps it open (its space would stay taken
// until the program ends, in a temporary folder in memory too).
TEST(WindowPageOps, EditsOfAModifiedTabLeaveNoRemovedCopyOpen)
{
    const auto waitForTask = [] {
        return QTest::qWaitFor([] { return QGuiApplication::overrideCursor() == nullptr; }, 60000);
    };
    struct Case {
        const char* name;
        std::function<void(WindowFixture&, DocTab* tab)> edit;
    };
    const Case cases[] = {
        {"delete",
         [](WindowFixture& f, DocTab*) {
             f.dialogs().answers = {QMessageBox::Yes};
             chooseFromMenu(f, 0, {"Delete Page…"});
         }},
        {"insert",
         [](WindowFixture& f, DocTab*) {
             f.dialogs().openAnswer = f.writePdf("ins.pdf", PdfBuilder::textDocument(1, QStringLiteral("ins")));
             chooseFromMenu(f, 0, {"Insert Pages from File…", "Before This Page"});
         }},
        {"send to a modified tab",
         [](WindowFixture& f, DocTab*) {
             addUnsavedMarkup(f.window().documentTabs().last(), 0);
             chooseFromMenu(f, 0, {"Send to Tab →", "o.pdf"});
         }},
        {"extract a page",
         [](WindowFixture& f, DocTab*) {
             f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/one.pdf")};
             chooseFromMenu(f, 1, {"Extract to New File…"});
         }},
        {"page reorder",
         [&](WindowFixture& f, DocTab*) {
             f.window().onPagesReordered({2, 1, 0});
             ASSERT_TRUE(waitForTask());
             ASSERT_TRUE(reloadsDone(f.window()));
         }},
        {"bookmark reorder",
         [&](WindowFixture& f, DocTab*) {
             f.window().onBookmarksReordered({});
             ASSERT_TRUE(waitForTask());
             ASSERT_TRUE(reloadsDone(f.window()));
         }},
        {"extract selected pages",
         [&](WindowFixture& f, DocTab*) {
             f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/two.pdf")};
             f.window().onExtractPagesRequested({0, 2});
             ASSERT_TRUE(waitForTask());
             ASSERT_TRUE(reloadsDone(f.window()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        DocTab* tab = f.openAndWait(f.writePdf("m.pdf", PdfBuilder::textDocument(3)));
        ASSERT_TRUE(f.openAndWait(f.writePdf("o.pdf", PdfBuilder::textDocument(1, QStringLiteral("other")))));
        ASSERT_TRUE(tab);
        makeCurrent(f, tab);
        addUnsavedMarkup(tab, 0);
        // Twice: the second edit replaces the working copy the first one made.
        for (int round = 0; round < 2; ++round) {
            makeCurrent(f, tab);
            c.edit(f, tab);
            ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
            // The old copy's last readers let it go on their own threads: a disk-cache
            // write, the retired thumbnail worker once its page in hand is done.
            f.workingCopies();
            EXPECT_TRUE(QTest::qWaitFor([&] { return testfiles::openRemovedFiles().filter(f.tempDir()).isEmpty(); },
                                        kWaitMs))
                << testfiles::openRemovedFiles().filter(f.tempDir()).join(' ').toStdString();
            addUnsavedMarkup(tab, 0);
        }
    }
}
