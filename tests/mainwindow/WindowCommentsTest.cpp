// The comments list of a tab: one scan in page order whatever order pages arrive in,
// pages spliced after edits, edits during a scan not lost, and activation of a row.
// Under Xvfb.
#include <QButtonGroup>
#include <QLabel>
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "MarkupToolId.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds, so the full 30
// seconds pass only when a test is about to fail.
constexpr int kWaitMs = 30000;

// count pages; a square on each page listed in annotated.
QByteArray document(int count, const QList<int>& annotated)
{
    // Each square's contents hold its zero-based page index, so a square on page 2 reads "p2" and
    // a row in the list can be traced to its page. The rectangle is in PDF user space, with y
    // upwards: 500 to 560 on a page 792 high is shown between 232 and 292 from the top.
    PdfBuilder b;
    b.addPages(count, 612, 792);
    for (int page : annotated)
        b.addAnnotation(page, 5 /* Square */, QRectF(100, 500, 100, 60), {{"Contents", QStringLiteral("p%1").arg(page)}},
                        Qt::red);
    return b.bytes();
}

// Clicks the real button, so the window reacts as it does to a user; with a document open and not
// yet scanned, this starts the scan. A failed ASSERT here leaves this helper alone, and the
// calling test runs on.
void showCommentsTab(WindowFixture& f)
{
    QButtonGroup* group = f.window().sidePanelWidget()->findChild<QButtonGroup*>();
    ASSERT_NE(group, nullptr);
    group->button(ThumbnailPanel::CommentsTab)->click();
    ASSERT_EQ(f.window().sidePanelWidget()->shownTab(), int(ThumbnailPanel::CommentsTab));
}

// Gives one entry per annotation, not per page, and keeps the order of the list. A page with two
// annotations appears twice, so comparing the result checks order and number together, and
// count(page) tells how many a page holds.
QList<int> pagesOf(const QList<AnnotInfo>& list)
{
    QList<int> pages;
    for (const AnnotInfo& info : list)
        pages << info.pageIndex;
    return pages;
}

// The list as the manager reads it now, compared by page, type, contents and place.
bool sameList(const QList<AnnotInfo>& a, const QList<AnnotInfo>& b)
{
    // The entries are compared pairwise, so the same annotations in another order are not the same
    // list. Centres may differ by 0.5 in x and y added together: 0.2 and 0.2 pass, 0.3 and 0.3 do
    // not. Width and height are not compared.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].pageIndex != b[i].pageIndex || a[i].type != b[i].type || a[i].contents != b[i].contents ||
            (a[i].rect.center() - b[i].rect.center()).manhattanLength() > 0.5)
            return false;
    return true;
}

// Draws with whatever tool is chosen, from one point to the other. The points are in page points
// and pageToWidget turns them into pixels, so callers need not know zoom or scroll. The wanted
// page must be on view first.
void dragRect(PdfGpuView* view, QPointF fromPt, QPointF toPt)
{
    const QPointF a = view->pageToWidget(fromPt), b = view->pageToWidget(toPt);
    // sendEvent delivers at once, so the view has handled each event before the next is sent. A
    // move has no button of its own but reports the left one as held; a release names the left
    // button and reports none held.
    const auto send = [view](QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, view->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    // Written at once, or (the PDFium mutex held for a moment elsewhere) a moment later.
    EXPECT_TRUE(editsWrittenFor(view));
}

}  // namespace

TEST(WindowComments, PagesArrivingInAnyOrderGiveOnePageOrderedList)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("eight.pdf"), document(8, {4, 5, 6})));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    // The counts of log lines below are to cover only what happens from here on.
    f.log.clear();
    {
        // The scan waits for the PDFium mutex on its first page while pages are reported.
        PdfiumLocker lock;
        // With the mutex held here the scan can start but not read a page, so until the lock goes
        // the list holds only what the signals below put in.
        showCommentsTab(f);
        ASSERT_TRUE(tab->commentsScanRunning);
        // A second request while the scan runs must not start another one: the log then shows one
        // start and one skip.
        emit f.window().sidePanelWidget()->requestComments();
        EXPECT_EQ(f.log.count(QStringLiteral("[comments] FULL scan start pages= 8 startPage= 0")), 1);
        EXPECT_EQ(f.log.count(QStringLiteral("[comments] FULL scan skipped (already in flight)")), 1);
        // Page 6 belongs after 5, and 4 before both. A list that only appended would read 5, 6, 4.
        for (int page : {5, 6, 4}) {
            AnnotInfo info;
            info.pageIndex = page;
            info.annotIndex = 0;
            info.type = QStringLiteral("Square");
            emit tab->annotations->pageAnnotsLoaded(page, {info});
        }
        // The pages reported so far are already in the list, but it does not count as complete
        // until the scan has ended.
        EXPECT_EQ(pagesOf(tab->comments), QList<int>({4, 5, 6}));
        EXPECT_FALSE(tab->commentsValid);
    }
    // The lock went with the block above. Waiting while still holding it would keep the scan from
    // its first page until the time ran out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs));
    EXPECT_FALSE(tab->commentsScanRunning);
    // The entries handed in above had neither contents nor a rectangle. Equality with the
    // manager's list therefore shows that the scan replaced them with what it read, and the cache
    // size of 3 that it did not add to them.
    EXPECT_TRUE(sameList(tab->comments, tab->annotations->listAllAnnots(8)));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[comments] scan DONE cacheSize= 3 valid= true")));
}

TEST(WindowComments, SmallDocumentsAndPagesWithoutAnnotations)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("one.pdf"), document(1, {})));
    ASSERT_NE(tab, nullptr);
    // The spy has to be in place before the tab is shown, as that click starts the scan and its
    // progress signals.
    QSignalSpy progress(tab->annotations, &AnnotationManager::scanProgress);
    showCommentsTab(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs));
    ASSERT_FALSE(progress.isEmpty());
    // The last report is 1 of 1, so a page without annotations counts as scanned too.
    EXPECT_EQ(progress.last().at(0).toInt(), 1);
    EXPECT_EQ(progress.last().at(1).toInt(), 1);
    // Empty and valid is a result of its own: the document was read and has no comments, unlike a
    // list not read yet.
    EXPECT_TRUE(tab->comments.isEmpty());
}

TEST(WindowComments, EveryTabOpenedInARowListsItsOwnAnnotations)
{
    WindowFixture f;
    MainWindow& w = f.window();
    showCommentsTab(f);
    auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("commentList"));
    ASSERT_NE(list, nullptr);
    // The three documents differ in which pages are annotated, so the rows of a wrong tab show up
    // as wrong page numbers.
    const QList<QList<int>> annotated = {{1}, {0, 2, 3, 4}, {1, 3}};
    QList<quint64> serials;
    for (qsizetype k = 0; k < annotated.size(); ++k) {
        w.openFile(f.writePdf(QStringLiteral("doc%1.pdf").arg(k), document(5, annotated[k])));
        DocTab* tab = w.documentTabs().last();
        serials << tab->serial;
        // The file loads on the pool while its tab is made, and may be loaded before the
        // window has taken the result in: the tab is still opening until then, whatever
        // asks for its comments meanwhile.
        tab->openTask.waitForFinished();
        emit w.sidePanelWidget()->requestComments();
        // Neither a scan nor a valid list may come of a request made this early. An empty list
        // marked valid here would end the wait in the second loop at once, with no pages in it.
        EXPECT_FALSE(tab->commentsScanRunning || tab->commentsValid) << "tab " << k;
    }
    for (qsizetype k = 0; k < annotated.size(); ++k) {
        DocTab* tab = nullptr;
        for (DocTab* t : w.documentTabs())
            if (t->serial == serials[k])
                tab = t;
        ASSERT_NE(tab, nullptr);
        // The list widget is shared by all tabs and shows the current one, so each tab is brought
        // to the front before its rows are read.
        w.tabWidget()->setCurrentWidget(tab->view);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs)) << "tab " << k;
        EXPECT_EQ(pagesOf(tab->comments), annotated[k]) << "tab " << k;
        QStringList rows, expected;
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        // The row counts pages from one and the contents from zero: page 3 gives "p.4  Rectangle
        // — p3". A Square annotation is listed as a Rectangle.
        for (int page : annotated[k])
            expected << QStringLiteral("p.%1  Rectangle  — p%2").arg(page + 1).arg(page);
        EXPECT_EQ(rows, expected) << "tab " << k;
    }
}

TEST(WindowComments, ATabStillOpeningShowsNoneOfThePreviousTabsComments)
{
    WindowFixture f;
    MainWindow& w = f.window();
    showCommentsTab(f);
    auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("commentList"));
    ASSERT_NE(list, nullptr);
    // Reads the widget afresh at each call, so the same helper serves before and after the switch
    // of tabs.
    const auto rows = [&] {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    };
    DocTab* first = f.openAndWait(f.writePdf(QStringLiteral("first.pdf"), document(3, {1})));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->commentsValid; }, kWaitMs));
    // Lets pending events run before the rows are read, as the wait above looks at the tab's flag
    // and not at the widget.
    QApplication::processEvents();
    const QString firstRow = QStringLiteral("p.2  Rectangle  — p1");
    ASSERT_EQ(rows(), QStringList{firstRow});

    // The second tab is current from the moment it is made, before its file is read.
    w.openFile(f.writePdf(QStringLiteral("second.pdf"), document(3, {0, 2})));
    DocTab* second = w.documentTabs().last();
    ASSERT_NE(second, first);
    // No event loop has run since openFile, so the old rows must be gone by the time it returns.
    // The second document has nothing on its page 2, so a row for "p.2" could only be the first
    // one's.
    EXPECT_FALSE(rows().contains(firstRow)) << rows().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->commentsValid; }, kWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("p.1  Rectangle  — p0"), QStringLiteral("p.3  Rectangle  — p2")}));
}

TEST(WindowComments, ClosingTheLastTabEmptiesTheList)
{
    WindowFixture f;
    MainWindow& w = f.window();
    showCommentsTab(f);
    auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("commentList"));
    ASSERT_NE(list, nullptr);
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("two.pdf"), document(3, {0, 2})));
    ASSERT_NE(tab, nullptr);
    // Asked for explicitly, as the tab was already on show when the document opened. If a scan is
    // running by now, the request is just skipped.
    emit w.sidePanelWidget()->requestComments();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs));
    ASSERT_EQ(list->count(), 2);

    // The welcome page has no document: no row of the closed one may stay.
    w.onTabClose(w.tabWidget()->indexOf(tab->view));
    ASSERT_TRUE(w.documentTabs().isEmpty());
    // Checked straight after the close, with no events run between: the list has to be emptied as
    // part of closing.
    EXPECT_EQ(list->count(), 0);
}

TEST(WindowComments, AnEditSplicesItsPageBetweenItsNeighbours)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("three.pdf"), document(3, {0, 2})));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    showCommentsTab(f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs));
    ASSERT_EQ(pagesOf(tab->comments), QList<int>({0, 2}));

    // Page 1 is the one without an annotation, between 0 and 2. It must be on view before the
    // drag, because the mouse events land on the page shown.
    f.window().onPageChanged(1);
    ASSERT_TRUE(f.waitForPage(1, kWaitMs));
    emit f.window().sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
    f.log.clear();
    dragRect(tab->view, QPointF(100, 100), QPointF(200, 200));
    // Only the edited page is read again, and its one entry goes between those of pages 0 and 2;
    // the list stays valid throughout.
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] comments incremental page= 1 entries= 1")));
    EXPECT_EQ(pagesOf(tab->comments), QList<int>({0, 1, 2}));
    EXPECT_TRUE(tab->commentsValid);
    EXPECT_TRUE(sameList(tab->comments, tab->annotations->listAllAnnots(3)));

    // Deleting the page's only annotation takes its row away.
    emit tab->view->annotationPickRequested(1, annotsNow(f.window(), tab, 1).first().rect.center());
    // Index 0 counts within page 1, not within the whole list. It is checked first because the
    // delete acts on the selection and would do nothing without one.
    ASSERT_EQ(f.window().selectedAnnotationIndex(), 0);
    f.window().onDeleteShortcut();
    EXPECT_EQ(pagesOf(tab->comments), QList<int>({0, 2}));
    EXPECT_TRUE(sameList(tab->comments, tab->annotations->listAllAnnots(3)));
}

TEST(WindowComments, EditsDuringAScanEndInTheDocumentsList)
{
    WindowFixture f;
    QList<int> annotated;
    // Gives pages 0, 3, 6 and so on to 297, 100 in all. Page 299 is not among them, so an entry
    // found there comes from the edit below.
    for (int page = 0; page < 300; page += 3)
        annotated << page;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("long.pdf"), document(300, annotated)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    emit f.window().sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
    f.log.clear();
    {
        // Holds the scan back while the tab is shown. The block ends before the drag, whose write
        // needs the same mutex.
        PdfiumLocker lock;
        showCommentsTab(f);
    }
    // One edit on the scan's first page, reported already or about to be, one on its last.
    dragRect(tab->view, QPointF(300, 100), QPointF(400, 200));
    ASSERT_TRUE(tab->modified);
    {
        // Adds the circle through PDFium directly, past the window and the manager, so nothing has
        // told them of it. FS_RECTF takes left, top, right, bottom with y upwards. The annotation
        // handle closes before its page, and both before the mutex is released.
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(tab->document->handle(), 299));
        pdfium::ScopedAnnotation annot(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_CIRCLE));
        FS_RECTF rect{50, 100, 150, 50};
        FPDFAnnot_SetRect(annot.get(), &rect);
    }
    // As the window's edits end: the page's rows are refreshed.
    f.window().invalidateAnnotCache(tab, 299);
    dragRect(tab->view, QPointF(300, 300), QPointF(400, 400));
    // Both flags are needed, since a scan overtaken by an edit is followed by another one. The
    // limit is twice the usual, for two passes over 300 pages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid && !tab->commentsScanRunning; }, 60000));
    EXPECT_TRUE(sameList(tab->comments, tab->annotations->listAllAnnots(300)));
    // Three on page 0: the square it was built with and the two drawn here.
    EXPECT_EQ(pagesOf(tab->comments).count(0), 3);
    EXPECT_EQ(pagesOf(tab->comments).count(299), 1);
    // The scan the edits overtook was followed by another.
    EXPECT_TRUE(f.log.contains(QStringLiteral("[comments] scan outdated by an edit")));
    // At least two, not exactly two: how many scans are overtaken depends on how they fall between
    // the edits.
    EXPECT_GE(f.log.count(QStringLiteral("[comments] FULL scan start pages= 300")), 2);
}

TEST(WindowComments, ClosingATabDuringAScanIsClean)
{
    WindowFixture f;
    QList<int> annotated;
    // 200 annotated pages out of 400 give the scan enough work to be still under way when the tab
    // is closed.
    for (int page = 0; page < 400; page += 2)
        annotated << page;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("closing.pdf"), document(400, annotated)));
    ASSERT_NE(tab, nullptr);
    showCommentsTab(f);
    ASSERT_TRUE(tab->commentsScanRunning);
    f.window().onTabClose(f.window().tabWidget()->indexOf(tab->view));
    EXPECT_TRUE(f.window().documentTabs().isEmpty());
    // Waits for the pool's tasks to end, then runs the events they may have posted, all with the
    // tab already closed. There is nothing to compare: the test passes by getting through this.
    TaskPool::instance()->waitForDone();
    QApplication::processEvents();
}

TEST(WindowComments, ActivationZoomsOntoTheAnnotation)
{
    struct Case {
        int viewPx;
        double widthPt, oldZoom, zoom;
    };
    // The numbers agree with an annotation filling half the view, up to zoom 2 and not below the
    // old zoom. Half of 800 is 400: 400/100 is 4, held at 2; 400/500 is 0.8; 400/400 is 1, so the
    // old 1.25 stays; a width of 0.5 would give 800, held at 2.
    for (const Case c : {Case{800, 100, 1.0, 2.0}, Case{800, 500, 0.5, 0.8}, Case{800, 400, 1.25, 1.25},
                         Case{800, 0.5, 0.3, 2.0}})
        EXPECT_DOUBLE_EQ(MainWindow::activationZoom(c.viewPx, c.widthPt, c.oldZoom), c.zoom) << c.widthPt;

    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("activate.pdf"), document(3, {2})));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    // Read before the activation, because the new zoom depends on the old one.
    const double before = tab->zoom;
    w.onCommentActivated(2, 5);   // no such annotation: nothing happens
    EXPECT_EQ(tab->currentPage, 0);

    f.log.clear();
    w.onCommentActivated(2, 0);
    EXPECT_EQ(tab->currentPage, 2);
    // 100 is the width of the square that document() places. The view's real width goes in, so the
    // test does not depend on the window's size.
    const double expected = MainWindow::activationZoom(tab->view->width(), 100, before);
    EXPECT_DOUBLE_EQ(tab->zoom, expected);
    EXPECT_EQ(w.zoomField()->text(), MainWindow::zoomText(expected));
    EXPECT_TRUE(tab->view->hasSelectedAnnot());
    EXPECT_TRUE(f.log.contains(QStringLiteral("[comments] activated page=2 idx=0 zoom=")));

    // The strip only scrolls.
    w.onPageChanged(0);
    w.toggleContinuous(true);
    // Read after the switch to the strip, so that a zoom changed by the switch itself is not
    // blamed on the activation.
    const double stripZoom = tab->zoom;
    w.onCommentActivated(2, 0);
    EXPECT_EQ(tab->zoom, stripZoom);
    EXPECT_EQ(tab->currentPage, 2);
    w.toggleContinuous(false);
}

TEST(WindowSelection, TheHitTestGrowsByThreePointsAndTheLastEntryWins)
{
    const auto entry = [](QRectF rect, const char* type) {
        AnnotInfo info;
        info.rect = rect;
        info.type = QString::fromLatin1(type);
        return info;
    };
    // The square spans 100 to 150 and the circle 120 to 170, so they overlap; the widget covers
    // both and comes last.
    const QList<AnnotInfo> annots = {entry(QRectF(100, 100, 50, 50), "Square"),
                                     entry(QRectF(120, 120, 50, 50), "Circle"),
                                     entry(QRectF(0, 0, 400, 400), "Widget")};
    struct Case {
        QPointF point;
        int hit;
    };
    // (98, 125) is 2 points left of the square and hits it, (96, 125) is 4 and misses. (130, 130)
    // is in both shapes and the later one wins. (110, 110) lies short of the circle even when
    // grown to 117. (300, 300) is only in the widget, which is passed over, and (172, 172) is 2
    // points beyond the circle.
    for (const Case c : {Case{{98, 125}, 0}, Case{{96, 125}, -1}, Case{{130, 130}, 1}, Case{{110, 110}, 0},
                         Case{{300, 300}, -1}, Case{{172, 172}, 1}})
        EXPECT_EQ(MainWindow::hitTestAnnotation(annots, c.point), c.hit) << c.point.x() << "," << c.point.y();
}

TEST(WindowSelection, APickSelectsFramesAndShowsTheNote)
{
    WindowFixture f;
    // Two squares side by side, both shown between 232 and 292 from the top. Only the first has
    // contents and an author, so only it has a note to show.
    PdfBuilder b;
    b.addPage(612, 792);
    b.addAnnotation(0, 5 /* Square */, QRectF(100, 500, 100, 60), {{"Contents", QStringLiteral("boxed")},
                                                                   {"T", QStringLiteral("tester")}}, Qt::red);
    b.addAnnotation(0, 5 /* Square */, QRectF(300, 500, 100, 60), {}, Qt::blue);
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("pick.pdf"), b.bytes()));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();

    // (98, 240) is 2 points left of the first square as displayed.
    emit tab->view->annotationPickRequested(0, QPointF(98, 240));
    EXPECT_EQ(w.selectedAnnotationPage(), 0);
    EXPECT_EQ(w.selectedAnnotationIndex(), 0);
    EXPECT_TRUE(tab->view->hasSelectedAnnot());
    // The frame starts at the annotation's own edge, 100, although the click was at 98: the margin
    // counts for the hit and not for the frame.
    EXPECT_NEAR(tab->view->selectedAnnotRect().left(), 100, 0.5);
    ASSERT_NE(w.noteTipLabel(), nullptr);
    EXPECT_TRUE(w.noteTipLabel()->isVisible());
    EXPECT_EQ(w.noteTipLabel()->text(), QStringLiteral("tester:\nboxed"));

    // Without contents the tooltip goes.
    emit tab->view->annotationPickRequested(0, QPointF(350, 260));
    // (350, 260) is the middle of the second square, so the selection passes straight from one
    // annotation to the other.
    EXPECT_EQ(w.selectedAnnotationIndex(), 1);
    EXPECT_FALSE(w.noteTipLabel()->isVisible());

    // 4 points off hits nothing.
    emit tab->view->annotationPickRequested(0, QPointF(96, 240));
    // A click that hits nothing also clears the selection made before it; -1 stands for none.
    EXPECT_EQ(w.selectedAnnotationIndex(), -1);
    EXPECT_FALSE(tab->view->hasSelectedAnnot());
}
