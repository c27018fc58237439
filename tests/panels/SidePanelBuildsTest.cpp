/*
 * Builds small PDF files in memory, binds them to a ThumbnailPanel and checks its bookmark,
 * properties and page text trees. The panel fills these trees from background tasks, so the tests
 * bind a document, run the event loop until the results arrive and only then read the rows.
 * Helpers write outlines and info dictionaries object by object, including broken ones that loop
 * or nest very deeply. The last tests hold the shared task pool busy, so that a rebind, a clear or
 * the panel's destruction comes before the queued builds run.
 */
#include <QClipboard>
#include <QFutureWatcherBase>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QThreadPool>
#include <QPushButton>
#include <QSemaphore>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>


#include "BookmarkTreeWidget.h"
#include "LogCapture.h"
#include "PanelTestSupport.h"
#include "PdfBuilder.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "TaskPool.h"

namespace {

// An upper limit in milliseconds, not a delay: the waits return as soon as their condition holds,
// so a large value costs time only when a test fails.
constexpr int kWaitMs = 30000;

// One outline item of a fixture: where it points, and its children.
struct Outline {
    // PageDest writes a direct destination and GoToPage the same destination inside an action.
    // GoToMissing names a destination that the file does not define. The page field matters only
    // for the first two kinds.
    enum Target { PageDest, GoToPage, Uri, GoToMissing, NoTarget };
    QByteArray title;
    Target target = PageDest;
    int page = 0;
    QList<Outline> kids;
};

// Writes an indirect reference with generation 0, so object 7 becomes "7 0 R".
QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

// Turns the zero-based page of an item into the object number of that page through the pages list.
// The text starts with a space so that it can be appended straight to an open dictionary.
QByteArray targetEntries(const Outline& item, const QVector<int>& pages)
{
    const QByteArray dest = "[" + ref(pages.value(item.page)) + " /Fit]";
    switch (item.target) {
    case Outline::PageDest:
        return " /Dest " + dest;
    case Outline::GoToPage:
        return " /A << /S /GoTo /D " + dest + " >>";
    case Outline::Uri:
        return " /A << /S /URI /URI (https://example.org/) >>";
    case Outline::GoToMissing:
        return " /A << /S /GoTo /D /NoSuchName >>";
    case Outline::NoTarget:
        break;
    }
    return {};
}

// Writes items as the children of parent; returns their object numbers.
QVector<int> addOutlineItems(RawPdf& pdf, int parent, const QList<Outline>& items, const QVector<int>& pages)
{
    QVector<int> numbers;
    // All siblings get their object numbers before any is written, because /Next points forward to
    // an item whose body does not exist yet.
    for (int i = 0; i < items.size(); ++i)
        numbers.append(pdf.reserve());
    for (int i = 0; i < items.size(); ++i) {
        const Outline& item = items[i];
        QByteArray body = "<< /Title " + RawPdf::literal(item.title) + " /Parent " + ref(parent);
        if (i > 0)
            body += " /Prev " + ref(numbers[i - 1]);
        if (i + 1 < items.size())
            body += " /Next " + ref(numbers[i + 1]);
        if (!item.kids.isEmpty()) {
            // The children are written first, since their numbers are needed for /First and /Last.
            // They in turn use numbers[i] as their /Parent, which is already reserved even though
            // its body is set only afterwards.
            const QVector<int> kids = addOutlineItems(pdf, numbers[i], item.kids, pages);
            body += " /First " + ref(kids.first()) + " /Last " + ref(kids.last()) + " /Count "
                  + QByteArray::number(kids.size());
        }
        pdf.set(numbers[i], body + targetEntries(item, pages) + " >>");
    }
    return numbers;
}

// The outline root is reserved before the catalog because the catalog refers to it, and the items
// come after the catalog because their destinations need the page object numbers. An empty list
// still writes an outline root, one without children.
QByteArray documentWithOutline(int pageCount, const QList<Outline>& items)
{
    RawPdf pdf;
    const int root = pdf.reserve();
    const int catalog = pdf.addCatalogWithPages(QVector<QSizeF>(pageCount, QSizeF(300, 400)),
                                                "/Outlines " + ref(root));
    if (items.isEmpty()) {
        pdf.set(root, "<< /Type /Outlines /Count 0 >>");
    } else {
        const QVector<int> top = addOutlineItems(pdf, root, items, pdf.pageObjects());
        pdf.set(root, "<< /Type /Outlines /First " + ref(top.first()) + " /Last " + ref(top.last()) + " >>");
    }
    return pdf.build(catalog);
}

// Finds a tree by object name anywhere below the panel and gives null if there is none. The tree
// stays owned by the panel.
QTreeWidget* tree(ThumbnailPanel& panel, const char* name)
{
    return panel.findChild<QTreeWidget*>(QString::fromLatin1(name));
}

// A running build is recognised by its future watcher, which lives as a child of the panel until
// the result has been handled. An empty list therefore means that results were delivered, not
// merely computed, and getting there needs a running event loop.
bool buildsFinished(ThumbnailPanel& panel)
{
    return panel.findChildren<QFutureWatcherBase*>().isEmpty();
}

// The rows of a tree in pre-order: depth, text, role 256 and role 257 (-99 when unset).
struct Row {
    int depth;
    QString text;
    // The value -99 stands for a role that was never set, which keeps it apart from -1, the page
    // stored for a bookmark that leads to no page.
    int page;
    int ordinal;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os)
{
    *os << "{" << r.depth << ", \"" << r.text.toStdString() << "\", " << r.page << ", " << r.ordinal << "}";
}

QList<Row> rows(QTreeWidget* t)
{
    QList<Row> out;
    for (QTreeWidgetItemIterator it(t); *it; ++it) {
        int depth = 0;
        // The depth is the number of parents above the item: none for a top-level row, two for a
        // row below a child of a top-level row.
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            ++depth;
        const QVariant page = (*it)->data(0, Qt::UserRole);
        const QVariant ordinal = (*it)->data(0, Qt::UserRole + 1);
        out.append({depth, (*it)->text(0), page.isValid() ? page.toInt() : -99,
                    ordinal.isValid() ? ordinal.toInt() : -99});
    }
    return out;
}

// The order of selectedItems() is not tied to the row order, so the callers compare with a single
// expected text.
QList<QString> selectedTexts(QTreeWidget* t)
{
    QList<QString> out;
    for (QTreeWidgetItem* item : t->selectedItems())
        out.append(item->text(0));
    return out;
}

// Keeps every thread of the task pool busy until destroyed, so the builds started
// meanwhile wait in its queue and run only afterwards.
class GlobalPoolBlocker
{
public:
    GlobalPoolBlocker()
        : m_threads(TaskPool::instance()->maxThreadCount()), m_state(std::make_shared<State>())
    {
        // One task per pool thread reports that it has started and then blocks. The constructor
        // returns only after collecting a start signal from each, so from then on no thread is
        // free for a build. Without that wait, a build could slip in before the last blocker task.
        for (int i = 0; i < m_threads; ++i)
            TaskPool::instance()->start([state = m_state] {
                state->started.release();
                state->release.acquire();
            });
        m_state->started.acquire(m_threads);
    }
    // Gives back one permit per task and does not wait for the tasks to end. The queued builds can
    // start from here on, which is why the tests place the blocker in a scope of its own.
    ~GlobalPoolBlocker() { m_state->release.release(m_threads); }

private:
    // Shared with the tasks: a task may still be inside acquire() when the blocker goes.
    struct State {
        QSemaphore started;
        QSemaphore release;
    };
    int m_threads;
    std::shared_ptr<State> m_state;
};

struct BookmarksTest : ::testing::Test {
    // Binds the document without a thumbnail pool and runs the event loop until the builds have
    // delivered. A failed ASSERT here leaves only this helper, and the calling test goes on.
    void bind(OpenedDocument& doc)
    {
        panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return buildsFinished(panel); }, kWaitMs));
    }
    ThumbnailPanel panel;
    QTreeWidget* bookmarks = tree(panel, "bookmarkTree");
};

// The outline mixes the target kinds. A page is stored for both forms of destination, and -1 for a
// web link, a missing name or no target. Ordinals are given to top-level rows only, counting from
// 0 to 4 in outline order, so child rows show -99.
TEST_F(BookmarksTest, OutlineOfThreeLevelsShowsTitlesPagesAndOrdinals)
{
    OpenedDocument doc(documentWithOutline(
        6, {{"Intro", Outline::PageDest, 0, {}},
            {"Chapter", Outline::PageDest, 1,
             {{"Section", Outline::GoToPage, 2, {}}, {"", Outline::PageDest, 3, {{"Deep", Outline::GoToPage, 4, {}}}}}},
            {"Links", Outline::Uri, 0, {}},
            {"Broken", Outline::GoToMissing, 0, {}},
            {"Plain", Outline::NoTarget, 0, {}}}));
    bind(doc);
    EXPECT_EQ(rows(bookmarks), (QList<Row>{{0, "Intro", 0, 0},
                                           {0, "Chapter", 1, 1},
                                           {1, "Section", 2, -99},
                                           {1, "(untitled)", 3, -99},
                                           {2, "Deep", 4, -99},
                                           {0, "Links", -1, 2},
                                           {0, "Broken", -1, 3},
                                           {0, "Plain", -1, 4}}));
    QTreeWidgetItem* chapter = bookmarks->topLevelItem(1);
    EXPECT_TRUE(chapter->isExpanded());
    EXPECT_TRUE(chapter->child(1)->isExpanded());
    // Dragging is allowed for top-level rows only, matching the ordinals, which are what a reorder
    // reports.
    EXPECT_TRUE(chapter->flags() & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(chapter->child(0)->flags() & Qt::ItemIsDragEnabled);

    OpenedDocument none(PdfBuilder::pagesOfSize(2, 300, 400), "none.pdf");
    bind(none);
    ASSERT_EQ(bookmarks->topLevelItemCount(), 1);
    EXPECT_EQ(bookmarks->topLevelItem(0)->text(0), QStringLiteral("(No bookmarks)"));
    // The placeholder is disabled and carries no page, so following the current page must not
    // select it, not even for page 0.
    EXPECT_FALSE(bookmarks->topLevelItem(0)->flags() & Qt::ItemIsEnabled);
    panel.setCurrentPage(0);   // the placeholder points nowhere
    EXPECT_TRUE(bookmarks->selectedItems().isEmpty());
}

TEST_F(BookmarksTest, CyclicAndVeryDeepOutlinesEnd)
{
    // A's /First is A itself and B's /Next leads back to A.
    RawPdf cyclic;
    const int root = cyclic.reserve();
    const int catalog = cyclic.addCatalogWithPages({QSizeF(300, 400)}, "/Outlines " + ref(root));
    const int a = cyclic.reserve();
    const int b = cyclic.reserve();
    const QByteArray dest = " /Dest [" + ref(cyclic.pageObjects().first()) + " /Fit]";
    // Following /First from A or /Next from B would never end. The expected result lists A and B
    // once each, both at the top level, so an item already visited is not entered again.
    cyclic.set(root, "<< /Type /Outlines /First " + ref(a) + " /Last " + ref(b) + " >>");
    cyclic.set(a, "<< /Title (A) /Parent " + ref(root) + " /Next " + ref(b) + " /First " + ref(a) + " /Last "
                      + ref(a) + dest + " >>");
    cyclic.set(b, "<< /Title (B) /Parent " + ref(root) + " /Prev " + ref(a) + " /Next " + ref(a) + dest + " >>");
    OpenedDocument loop(cyclic.build(catalog), "cyclic.pdf");
    bind(loop);
    EXPECT_EQ(rows(bookmarks), (QList<Row>{{0, "A", 0, 0}, {0, "B", 0, 1}}));

    // Each item the only child of the one before, 10 000 deep.
    constexpr int kChain = 10000;
    RawPdf deep;
    const int deepRoot = deep.reserve();
    const int deepCatalog = deep.addCatalogWithPages({QSizeF(300, 400)}, "/Outlines " + ref(deepRoot));
    QVector<int> chain;
    for (int i = 0; i < kChain; ++i)
        chain.append(deep.reserve());
    deep.set(deepRoot, "<< /Type /Outlines /First " + ref(chain.first()) + " /Last " + ref(chain.first()) + " >>");
    for (int i = 0; i < kChain; ++i) {
        QByteArray body = "<< /Title (L" + QByteArray::number(i) + ") /Parent "
                        + ref(i == 0 ? deepRoot : chain[i - 1]);
        // The last item gets no /First, so the chain ends there. The items have no destination
        // either, which is why the deepest shown row has page -1.
        if (i + 1 < kChain)
            body += " /First " + ref(chain[i + 1]) + " /Last " + ref(chain[i + 1]);
        deep.set(chain[i], body + " >>");
    }
    OpenedDocument chainDoc(deep.build(deepCatalog), "deep.pdf");
    bind(chainDoc);
    const QList<Row> shown = rows(bookmarks);
    // Nesting stops after 64 levels, depths 0 to 63. The last row is therefore L63, and the
    // remaining items of the chain are left out without an error. A limit like this also bounds
    // how deep the walk can go on the stack.
    ASSERT_EQ(shown.size(), 64);
    EXPECT_EQ(shown.last(), (Row{63, "L63", -1, -99}));
}

TEST_F(BookmarksTest, SelectionFollowsTheCurrentPageUnlessTheTabShows)
{
    OpenedDocument doc(documentWithOutline(10, {{"two", Outline::PageDest, 2, {}},
                                                {"five", Outline::PageDest, 5, {}},
                                                {"nine", Outline::PageDest, 9, {}},
                                                {"five again", Outline::PageDest, 5, {}}}));
    QSignalSpy clicked(&panel, &ThumbnailPanel::pageClicked);
    bind(doc);
    // The bookmark with the greatest page not beyond the current one is chosen: for page 7, the
    // pages 2, 5, 9 and 5 give 5. Two bookmarks point to page 5, and the first in tree order wins.
    panel.setCurrentPage(7);
    EXPECT_EQ(selectedTexts(bookmarks), QList<QString>{"five"});
    panel.setCurrentPage(9);
    EXPECT_EQ(selectedTexts(bookmarks), QList<QString>{"nine"});
    panel.setCurrentPage(1);   // before every bookmark: the selection stays
    EXPECT_EQ(selectedTexts(bookmarks), QList<QString>{"nine"});
    EXPECT_TRUE(clicked.isEmpty());

    auto* stack = panel.findChild<QStackedWidget*>();
    // Index 1 is the bookmark tab. While it is showing, a page change must not move the selection
    // the user sees there, so "nine" stays selected; back on another tab, the same page selects
    // "two".
    stack->setCurrentIndex(1);
    panel.setCurrentPage(2);
    EXPECT_EQ(selectedTexts(bookmarks), QList<QString>{"nine"});
    stack->setCurrentIndex(0);
    panel.setCurrentPage(2);
    EXPECT_EQ(selectedTexts(bookmarks), QList<QString>{"two"});
}

TEST_F(BookmarksTest, ClicksAndMenusGoToPagesOrExtractTheSelectedOnes)
{
    OpenedDocument doc(documentWithOutline(6, {{"three", Outline::PageDest, 3, {}},
                                               {"one", Outline::PageDest, 1, {}},
                                               {"three too", Outline::PageDest, 3, {}},
                                               {"web", Outline::Uri, 0, {}}}));
    panel.resize(300, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The bookmark tab has to be in front so that its rows are laid out and visualItemRect() below
    // gives real positions. It also keeps page changes from altering the selection.
    panel.findChild<QStackedWidget*>()->setCurrentIndex(1);
    bind(doc);
    QSignalSpy clicked(&panel, &ThumbnailPanel::pageClicked);
    QSignalSpy pageMenu(&panel, &ThumbnailPanel::pageContextMenu);
    QSignalSpy extract(&panel, &ThumbnailPanel::extractPagesRequested);

    bookmarks->setCurrentItem(bookmarks->topLevelItem(1));
    emit bookmarks->itemClicked(bookmarks->topLevelItem(1), 0);
    // This row is a web link with page -1, so the click must not emit pageClicked and the count
    // stays at one.
    emit bookmarks->itemClicked(bookmarks->topLevelItem(3), 0);   // page -1
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().first().toInt(), 1);

    const QPoint onFirst = bookmarks->visualItemRect(bookmarks->topLevelItem(0)).center();
    // With one row selected, the menu request is passed on as the page of the row under the
    // pointer. The position arrives in viewport coordinates and has to leave in global ones, since
    // the receiver opens a menu there.
    emit bookmarks->customContextMenuRequested(onFirst);
    ASSERT_EQ(pageMenu.size(), 1);
    EXPECT_EQ(pageMenu.first().at(0).toInt(), 3);
    EXPECT_EQ(pageMenu.first().at(1).toPoint(), bookmarks->viewport()->mapToGlobal(onFirst));

    // The three rows point to pages 3, 1 and 3. The duplicate is dropped and the rest sorted, so
    // the menu entry speaks of 2 pages and the signal carries 1 and 3.
    for (int i : {0, 1, 2})
        bookmarks->topLevelItem(i)->setSelected(true);
    emit bookmarks->itemClicked(bookmarks->topLevelItem(0), 0);   // several selected: no jump
    EXPECT_EQ(clicked.size(), 1);
    QString entry;
    // Must be set up before the menu request, because the menu blocks until it is closed. The
    // handler reads the text while the menu still exists, triggers the entry and then closes the
    // menu so that the request can return.
    whenOpen<QMenu>([&entry](QMenu* menu) {
        entry = menu->actions().value(0)->text();
        menu->actions().value(0)->trigger();
        menu->close();
    });
    emit bookmarks->customContextMenuRequested(onFirst);
    EXPECT_EQ(entry, QStringLiteral("Extract 2 Pages to New File…"));
    // The signal may have come already or may follow from the event loop. Waiting without checking
    // first would time out in the first case, because wait() looks for a further signal.
    ASSERT_TRUE(extract.size() == 1 || extract.wait(kWaitMs));
    EXPECT_EQ(extract.first().first().value<QList<int>>(), (QList<int>{1, 3}));
    EXPECT_EQ(pageMenu.size(), 1);
}

TEST_F(BookmarksTest, MovingTopLevelBookmarksReportsTheirBuildOrder)
{
    OpenedDocument doc(documentWithOutline(4, {{"first", Outline::PageDest, 0, {{"child", Outline::PageDest, 1, {}}}},
                                               {"second", Outline::PageDest, 2, {}},
                                               {"third", Outline::PageDest, 3, {}}}));
    bind(doc);
    QSignalSpy reordered(&panel, &ThumbnailPanel::bookmarksReordered);
    // Taking the item out leaves two rows, so index 2 puts it at the end; its child moves along
    // with it. The callback is then run by hand, as the tree would after a drop. The signal lists
    // the ordinals from build time in their new order: second, third, first gives 1, 2, 0.
    QTreeWidgetItem* first = bookmarks->takeTopLevelItem(0);
    bookmarks->insertTopLevelItem(2, first);
    static_cast<BookmarkTreeWidget*>(bookmarks)->reordered();
    ASSERT_EQ(reordered.size(), 1);
    EXPECT_EQ(reordered.first().first().value<QList<int>>(), (QList<int>{1, 2, 0}));
}

// The tree's own drag rules, on a tree with draggable rows at both levels.
class ProbeTree : public BookmarkTreeWidget
{
public:
    // Called directly: without a drag in progress the application delivers no drag events.
    using BookmarkTreeWidget::dragMoveEvent;
    using BookmarkTreeWidget::dropEvent;
    using BookmarkTreeWidget::startDrag;
    int dragsStarted = 0;

protected:
    // The view asks for the mime data when a drag really begins, so counting the calls shows
    // whether startDrag() went ahead. The method is const in the base class, hence the cast to
    // reach the counter.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        ++const_cast<ProbeTree*>(this)->dragsStarted;
        return BookmarkTreeWidget::mimeData(items);
    }
};

TEST(BookmarkTree, RefusesDragsOfChildRowsAndDropsOntoRows)
{
    ProbeTree t;
    t.setDragDropMode(QAbstractItemView::InternalMove);
    t.setSelectionMode(QAbstractItemView::ExtendedSelection);
    t.resize(300, 400);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    for (const char* title : {"a", "b", "c"}) {
        auto* item = new QTreeWidgetItem(&t, {QString::fromLatin1(title)});
        // The child row gets the same drag flag as the top-level rows, so a refused drag must come
        // from the tree's own rule and not from the item flags.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    }
    auto* child = new QTreeWidgetItem(t.topLevelItem(0), {QStringLiteral("a.1")});
    child->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    t.expandAll();
    int reorders = 0;
    t.reordered = [&reorders] { ++reorders; };

    // One child row in the selection is enough to refuse the whole drag, even though a top-level
    // row is selected with it. With the top-level row alone, the drag starts.
    child->setSelected(true);
    t.topLevelItem(1)->setSelected(true);
    t.startDrag(Qt::MoveAction);
    EXPECT_EQ(t.dragsStarted, 0);
    t.clearSelection();
    t.topLevelItem(1)->setSelected(true);
    t.startDrag(Qt::MoveAction);
    EXPECT_EQ(t.dragsStarted, 1);

    QMimeData mime;
    const QRect rowB = t.visualItemRect(t.topLevelItem(1));
    const QRect rowChild = t.visualItemRect(child);
    // Refused are the middle of a child row, the middle of row b, and a point just past the upper
    // quarter of row b. For a row 20 pixels high, the last one lies 6 pixels below its top.
    for (const QPoint& refused : {rowChild.center(), rowB.center(), QPoint(rowB.center().x(), rowB.top() + rowB.height() / 4 + 1)}) {
        QDragMoveEvent move(refused, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The event is accepted beforehand so that the check means something: the tree has to
        // ignore it actively. The same is done for the drop.
        move.accept();
        t.dragMoveEvent(&move);
        EXPECT_FALSE(move.isAccepted());
        QDropEvent drop(QPointF(refused), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.accept();
        t.dropEvent(&drop);
        EXPECT_FALSE(drop.isAccepted());
    }
    // The callback after a drop runs later from the event loop, so pending events are handled
    // first; otherwise a wrongly scheduled call would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(reorders, 0);

    // Between rows the view decides, and the order is read once the drop is over.
    QDropEvent between(QPointF(rowB.center().x(), rowB.top() + 1), Qt::MoveAction, &mime, Qt::LeftButton,
                       Qt::NoModifier);
    // One pixel below the top of row b counts as the gap above it. The callback must not run
    // inside dropEvent(), where the rows may still be moving, so the count is 0 right after the
    // call and reaches 1 once the event loop has run.
    t.dropEvent(&between);
    EXPECT_EQ(reorders, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reorders == 1; }, kWaitMs));
}

// Builds a three-page file with the given info dictionary and version, padded to padTo bytes with
// a stream of spaces. The size is approached and not guaranteed, so a caller that needs it exact
// has to check the result.
QByteArray documentWithInfo(const QByteArray& info, const QByteArray& version, qint64 padTo)
{
    auto build = [&](qint64 padding) {
        RawPdf pdf;
        const int catalog = pdf.addCatalogWithPages({QSizeF(300, 400), QSizeF(300, 400), QSizeF(300, 400)});
        if (padding > 0)
            pdf.addStream({}, QByteArray(padding, ' '));
        const int infoObject = pdf.add(info);
        return pdf.build(catalog, "/Info " + ref(infoObject), version);
    };
    // The stream's /Length grows with the padding: settle in a few rounds.
    qint64 padding = padTo / 2;
    QByteArray bytes = build(padding);
    // Each round adds the remaining difference to the padding. From a first guess of 1250000 for a
    // target of 2500000, one round brings the size to the target or within a few bytes, as only
    // the digits of lengths and offsets can still change. Four rounds bound the loop should it
    // never settle.
    for (int round = 0; round < 4 && bytes.size() != padTo; ++round) {
        padding += padTo - bytes.size();
        bytes = build(padding);
    }
    return bytes;
}

struct PropertiesTest : ::testing::Test {
    QList<QPair<QString, QString>> shown() const
    {
        QList<QPair<QString, QString>> out;
        for (int i = 0; i < properties->topLevelItemCount(); ++i)
            out.append({properties->topLevelItem(i)->text(0), properties->topLevelItem(i)->text(1)});
        return out;
    }
    // The tab buttons share one object name, so the text picks the right one. Returns null if no
    // tab carries that text.
    QPushButton* propertiesButton()
    {
        for (QPushButton* b : panel.findChildren<QPushButton*>(QStringLiteral("sidebarTab")))
            if (b->text() == QStringLiteral("Properties"))
                return b;
        return nullptr;
    }
    ThumbnailPanel panel;
    QTreeWidget* properties = tree(panel, "propertiesTree");
};

TEST_F(PropertiesTest, ReportExampleShowsOnlyTheRowsItHas)
{
    // The title ends in a space that the row must not show, and the date is cut to its day. Info
    // entries the file lacks get no row. At 2500000 bytes the size is about 2.38 MB, shown as 2 MB
    // because the fraction is dropped.
    const QByteArray bytes = documentWithInfo(
        "<< /Title (Report ) /CreationDate (D:20230115093000+01'00') >>", "1.4", 2500000);
    ASSERT_EQ(bytes.size(), 2500000);
    OpenedDocument doc(bytes);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    EXPECT_EQ(properties->topLevelItemCount(), 0);   // built when its tab is chosen
    propertiesButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return properties->topLevelItemCount() > 0; }, kWaitMs));
    EXPECT_EQ(shown(), (QList<QPair<QString, QString>>{{"Pages", "3"},
                                                        {"PDF Version", "PDF 1.4"},
                                                        {"File Size", "2 MB"},
                                                        {"File Path", QFileInfo(doc.path).absoluteFilePath()},
                                                        {"Title", "Report"},
                                                        {"Created", "2023-01-15"}}));
    EXPECT_EQ(properties->headerItem()->text(0), QStringLiteral("Property"));
    EXPECT_EQ(properties->headerItem()->text(1), QStringLiteral("Value"));

    // A second click keeps the rows; binding with the tab showing builds again at once.
    QTreeWidgetItem* firstRow = properties->topLevelItem(0);
    // Checked directly after the click, without running the event loop: no watcher means that no
    // build was started. The unchanged pointer shows that the rows were kept and not rebuilt
    // alike.
    propertiesButton()->click();
    EXPECT_TRUE(buildsFinished(panel));
    EXPECT_EQ(properties->topLevelItem(0), firstRow);

    OpenedDocument other(documentWithInfo("<< /Author (  Ann  ) /ModDate (20240101) >>", "1.7", 5000), "other.pdf");
    panel.setDocument(&other.document, &other.renderer, nullptr, false);
    // This wait works only because binding empties the tree at once; if the old rows stayed, the
    // condition would already hold and the comparison would see the first document. The size is
    // not checked exactly here, since anything from 4096 to 5119 bytes reads as 4 KB.
    ASSERT_TRUE(QTest::qWaitFor([&] { return properties->topLevelItemCount() > 0; }, kWaitMs));
    EXPECT_EQ(shown(), (QList<QPair<QString, QString>>{{"Pages", "3"},
                                                        {"PDF Version", "PDF 1.7"},
                                                        {"File Size", "4 KB"},
                                                        {"File Path", QFileInfo(other.path).absoluteFilePath()},
                                                        {"Author", "Ann"},
                                                        {"Modified", "20240101"}}));
}

TEST(PropertiesFormat, DatesAndSizes)
{
    // Text is rewritten only if it starts with a capital "D:" and has at least ten units;
    // otherwise it comes back unchanged. The parts are cut by position without checking for
    // digits, so "D:2023AB01xyz" gives 2023, AB and 01.
    const QList<QPair<QString, QString>> dates{
        {"D:20230115093000+01'00'", "2023-01-15"},
        {"D:20230115", "2023-01-15"},
        {"D:2023011", "D:2023011"},   // under ten units
        {"D:2023", "D:2023"},
        {"20230115093000", "20230115093000"},
        {"d:20230115", "d:20230115"},
        {"D:2023AB01xyz", "2023-AB-01"},
        {"", ""},
    };
    for (const auto& [text, shown] : dates)
        EXPECT_EQ(ThumbnailPanel::formatPdfDate(text), shown) << text.toStdString();

    // Divisions drop the remainder: 1023 bytes give 0 KB, and 1048575 bytes, one short of a
    // megabyte, give 1023 KB. Megabytes are the largest unit, so 5 shifted left by 30 shows as
    // 5120 MB. The LL suffix keeps that shift from overflowing an int.
    const QList<QPair<qint64, QString>> sizes{
        {0, "0 KB"}, {1023, "0 KB"}, {1024, "1 KB"}, {1048575, "1023 KB"},
        {1048576, "1 MB"}, {2500000, "2 MB"}, {5LL << 30, "5120 MB"},
    };
    for (const auto& [bytes, shown] : sizes)
        EXPECT_EQ(ThumbnailPanel::formatFileSize(bytes), shown) << bytes;
}

TEST(PageTextLabel, KeepsTextOfShownScriptsAndRefusesMostlyOthers)
{
    const QString cyrillic(1, QChar(0x0416));
    // The share of units outside the shown scripts is a whole percentage, rounded down, and text
    // is refused above 40. Up to that limit the foreign units are just removed. An emoji counts as
    // two units: two of four is 50 percent and refused, two of eight is 25 percent and only loses
    // the emoji. Runs of blanks, tabs and line breaks become one space, and the ends are trimmed.
    const QList<QPair<QString, QString>> cases{
        {cyrillic.repeated(49) + QString(71, 'a'), QString(71, 'a')},   // 4900 / 120 = 40
        {cyrillic.repeated(50) + QString(70, 'a'), ""},                 // 5000 / 120 = 41
        {cyrillic.repeated(5) + "abcde", ""},                           // 50 %
        {"  Tab\there\r\nnew  line ", "Tab here new line"},
        {QString::fromUtf16(u"Tiếng Việt — 中文 한국어 「x」"), QString::fromUtf16(u"Tiếng Việt — 中文 한국어 「x」")},
        {QString::fromUtf16(u"ab\U0001F600"), ""},   // two surrogate halves of four units
        {QString::fromUtf16(u"abcd\U0001F600ef"), "abcdef"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [raw, label] : cases)
        EXPECT_EQ(ThumbnailPanel::pageTextLabel(raw), label) << raw.toStdString();
}

// The middle page has no text on purpose, to get the substitute label. The first has 300
// characters, to reach the limit of 100 that the row shows after its five-character page prefix.
TEST(PageTextTree, ListsPagesWithTheirFirstWordsCopiesAndReorders)
{
    PdfBuilder builder;
    builder.addPages(3, 612, 792);
    const QString longLine = QString("word ").repeated(60);   // 300 characters
    builder.addText(0, 10, 700, longLine, 2);
    builder.addText(2, 10, 700, QStringLiteral("Third page"));
    OpenedDocument doc(builder.bytes());
    ThumbnailPanel panel;
    QSignalSpy clicked(&panel, &ThumbnailPanel::pageClicked);
    QSignalSpy reordered(&panel, &ThumbnailPanel::pagesReordered);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    auto* content = static_cast<BookmarkTreeWidget*>(tree(panel, "contentTree"));
    EXPECT_EQ(content->topLevelItemCount(), 0);   // nothing starts it
    // The build is started by name through the meta-object system, which works only while the
    // method stays a slot or is marked invokable. The call returns false if the name is not found,
    // so a rename fails here and not in the wait below.
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "buildContentTree"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->topLevelItemCount() == 3; }, kWaitMs));

    const QString first = content->topLevelItem(0)->text(0);
    EXPECT_TRUE(first.startsWith(QStringLiteral("p.1  word word"))) << first.toStdString();
    EXPECT_EQ(first.size(), 5 + 100);
    EXPECT_EQ(content->topLevelItem(1)->text(0), QStringLiteral("p.2  (font encoding not supported)"));
    EXPECT_EQ(content->topLevelItem(2)->text(0), QStringLiteral("p.3  Third page"));
    EXPECT_EQ(content->topLevelItem(2)->data(0, Qt::UserRole).toInt(), 2);

    content->topLevelItem(0)->setSelected(true);
    content->topLevelItem(2)->setSelected(true);
    auto* copy = content->findChildren<QShortcut*>().value(0);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->key(), QKeySequence(QKeySequence::Copy));
    // The shortcut is found as a child of the tree and fired directly, which needs neither focus
    // nor a shown window. The selected rows are copied as shown, from top to bottom, one per line.
    emit copy->activated();
    EXPECT_EQ(QApplication::clipboard()->text(), first + QStringLiteral("\np.3  Third page"));

    emit content->itemClicked(content->topLevelItem(2), 0);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().first().toInt(), 2);

    // Page 2 moves to the front, and the callback reports the page indices in the new row order:
    // 2, 0, 1.
    QTreeWidgetItem* last = content->takeTopLevelItem(2);
    content->insertTopLevelItem(0, last);
    content->reordered();
    ASSERT_EQ(reordered.size(), 1);
    EXPECT_EQ(reordered.first().first().value<QList<int>>(), (QList<int>{2, 0, 1}));
}

TEST(SidePanelBuilds, ClearOrRebindDuringABuildDeliversNothingStale)
{
    OpenedDocument a(documentWithOutline(3, {{"from A", Outline::PageDest, 0, {}}}), "a.pdf");
    OpenedDocument b(documentWithOutline(3, {{"from B", Outline::PageDest, 1, {}}}), "b.pdf");
    ThumbnailPanel panel;
    // With the properties tab at index 3 in front, binding starts a properties build beside the
    // bookmark build. Together with the content build requested below, three kinds of build are
    // waiting when the document changes.
    panel.findChild<QStackedWidget*>()->setCurrentIndex(3);   // properties build on bind
    QTreeWidget* bookmarks = tree(panel, "bookmarkTree");
    QTreeWidget* properties = tree(panel, "propertiesTree");

    {
        // A's builds are still queued when B replaces A.
        GlobalPoolBlocker blocker;
        panel.setDocument(&a.document, &a.renderer, nullptr, false);
        ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "buildContentTree"));
        panel.setDocument(&b.document, &b.renderer, nullptr, false);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return buildsFinished(panel); }, kWaitMs));
    ASSERT_EQ(bookmarks->topLevelItemCount(), 1);
    EXPECT_EQ(bookmarks->topLevelItem(0)->text(0), QStringLiteral("from B"));
    EXPECT_EQ(properties->topLevelItem(0)->text(1), QStringLiteral("3"));
    // The content build was requested for the first document only, and binding the second does not
    // start one. Any row here would be a stale result.
    EXPECT_EQ(tree(panel, "contentTree")->topLevelItemCount(), 0);

    {
        // Closing the last tab: the panel is cleared and the document closed before the
        // builds run.
        GlobalPoolBlocker blocker;
        panel.setDocument(&a.document, &a.renderer, nullptr, true);
        ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "buildContentTree"));
        panel.clear();
        a.document.close();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return buildsFinished(panel); }, kWaitMs));
    // The tree must be completely empty: neither the old bookmark nor the "(No bookmarks)" row may
    // appear, since no document is bound any more.
    EXPECT_EQ(bookmarks->topLevelItemCount(), 0);
    EXPECT_EQ(properties->topLevelItemCount(), 0);
    EXPECT_EQ(tree(panel, "contentTree")->topLevelItemCount(), 0);
}

// The builds are queued while the panel is alive and run after it is gone, so they may not reach
// back into it. There is no value to compare at the end; the test passes if running them does no
// harm. The document is declared outside the block so that it outlives the queued tasks.
TEST(SidePanelBuilds, PanelDestroyedBeforeItsBuildsRunIsNeverTouched)
{
    OpenedDocument doc(documentWithOutline(40, {{"one", Outline::PageDest, 0, {}}, {"two", Outline::PageDest, 1, {}}}));
    {
        GlobalPoolBlocker blocker;
        auto panel = std::make_unique<ThumbnailPanel>();
        panel->findChild<QStackedWidget*>()->setCurrentIndex(3);
        panel->setDocument(&doc.document, &doc.renderer, nullptr, false);
        ASSERT_TRUE(QMetaObject::invokeMethod(panel.get(), "buildContentTree"));
        panel.reset();
    }
    // The first call lets the queued builds run to their end, the second handles events they may
    // have posted. Both are needed, as a late access to the panel could happen in either step.
    TaskPool::instance()->waitForDone();
    QCoreApplication::processEvents();
}

}  // namespace
