// A tab the reader comes back to after many others: its page view is made anew, and what
// it shows (the page at the tab's zoom, the side panel's lists) follows the tab at once.
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include "MarkupToolId.h"
#include "PageLegibility.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// A left-button drag over the view between two widget points, as the user makes it.
void drag(QWidget* view, QPointF a, QPointF b)
{
    sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i)
        sendMouse(view, QEvent::MouseMove, a + (b - a) * i / 8.0, Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(editsWrittenFor(view));
}

// Opens small documents until the tab has been left for enough others that its view is
// made anew, without an OpenGL context, its page let go.
void leaveForOthers(WindowFixture& f, DocTab* left)
{
    for (int i = 0; i <= MainWindow::kRecentHiddenTabs; ++i) {
        DocTab* other = f.openAndWait(
            f.writePdf(QStringLiteral("other%1.pdf").arg(i), PdfBuilder::textDocument(1)));
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return left->view->context() == nullptr; }, kWaitMs))
        << "the view was not made anew";
    ASSERT_TRUE(left->view->pageReleased());
}

// Ctrl+Tab from the last tab, as the reader goes round to the first, with the keyboard
// in the side panel's list (the page view does not take the focus, and draws no frame
// for it).
void ctrlTab(MainWindow& w)
{
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* list = w.sidePanelWidget()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab, Qt::ControlModifier);
}

// Ten-point lines over a page of the given size in points.
QByteArray textPage(QSizeF size)
{
    PdfBuilder b;
    b.addPage(size.width(), size.height());
    const QString line = QStringLiteral("Abstract. We illustrate thin strokes in ten point type: iljft mmw 0123456789");
    for (int i = 0; 12.0 * i < size.height() - 80; ++i)
        b.addText(0, 54, size.height() - 42 - 12.0 * i, line, 10, i % 2 ? "Times-Roman" : "Helvetica");
    return b.bytes();
}

}  // namespace

// A tab left at a high zoom with a markup on its page comes back in a view made anew. Its
// page goes up to the texture at a coarse level first, and the frames that send the finer
// levels its zoom needs must follow whatever else asks for a frame. The region timer, the
// one thing that asked for one, can run out before the frame that draws the page (behind
// a busy GUI thread): the page then stayed blurred until the next zoom.
TEST(WindowTabReturn, APageLeftAtHighZoomComesBackAtTheLevelItsZoomNeeds)
{
    struct Case {
        double zoom;
        QSizeF page;   // points
    };
    // A letter page; an A3 page at 400 % is larger than the texture, and its sharp region
    // is asked for as well.
    for (const Case& c : {Case{3.12315, {612, 792}}, Case{4.0, {612, 792}}, Case{4.0, {842, 1191}}}) {
        SCOPED_TRACE(QStringLiteral("zoom %1, page %2 x %3").arg(c.zoom).arg(c.page.width()).arg(c.page.height()).toStdString());
        const double zoom = c.zoom;
        const bool regionNeeded = std::max(c.page.width(), c.page.height()) * zoom > 4080;
        WindowFixture f;
        MainWindow& w = f.window();
        const QString path = f.writePdf(QStringLiteral("manual.pdf"), textPage(c.page));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        w.onZoomChanged(zoom);
        PdfGpuView* view = tab->view;
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->textureBaseLevel() == 0; }, kWaitMs))
            << "the page is not sharp before it is left";

        // A rectangle in the lower part of the view.
        emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
        const QPointF low(view->width() / 2.0, view->height() * 0.8);
        drag(view, low - QPointF(40, 20), low + QPointF(40, 20));
        emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
        ASSERT_EQ(view->overlayVisuals().size(), 1);
        ASSERT_TRUE(tab->modified);

        leaveForOthers(f, tab);
        view = tab->view;
        const QPointF pan = view->pan();

        // The region timer runs out before the frame that draws the page comes.
        const QMetaObject::Connection early =
            QObject::connect(tab->renderer, &PdfRenderer::pageReady, view, [view](int page) {
                if (page != 0 || !view->uploadPending())
                    return;
                view->findChild<QTimer*>(QStringLiteral("regionTimer"))->stop();
                QMetaObject::invokeMethod(view, "onRegionTimer");
            });
        f.log.clear();
        ctrlTab(w);
        ASSERT_EQ(w.currentTab(), tab);
        ASSERT_TRUE(f.waitForPage(0));
        QObject::disconnect(early);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->pageTextureId() != 0 && !view->uploadPending(); }, kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->textureBaseLevel() == 0; }, 20000))
            << "the texture stays at level " << view->textureBaseLevel();
        if (regionNeeded) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->hasRegionImage(); }, kWaitMs)) << "no sharp region";
        }
        EXPECT_NEAR(view->zoom(), zoom, 1e-9);
        EXPECT_EQ(view->pan(), pan);
        EXPECT_EQ(view->overlayVisuals().size(), 1);

        // On screen: the upper half of the view (the rectangle lies below it) against
        // PDFium's own render of the page at the size it is shown.
        QCoreApplication::processEvents();
        const QImage shot = onScreen(view);
        const QString name = QStringLiteral("tab_return_zoom%1_%2pt").arg(qRound(zoom * 100)).arg(c.page.width());
        shot.save(artifact(name + QStringLiteral(".png")));
        const QPointF origin = view->pageToWidget(QPointF(0, 0));
        const QSizeF shownPt = tab->document->pageSize(0) * zoom;
        PdfDocument reference;
        ASSERT_TRUE(reference.open(path, QString()));
        const QImage page = legibility::pdfiumRender(reference, qRound(shownPt.width()), qRound(shownPt.height()));
        ASSERT_FALSE(page.isNull());
        const QRect upper = QRect(0, 0, view->width(), view->height() / 2)
                                .intersected(QRect(origin.toPoint(), shownPt.toSize()));
        ASSERT_FALSE(upper.isEmpty());
        // The page's origin lies between pixels: the best of the alignments around it.
        const QImage shown = shot.copy(upper).convertToFormat(QImage::Format_ARGB32);
        double difference = 255;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QRect onPage = upper.translated(-origin.toPoint() + QPoint(dx, dy));
                difference = std::min(difference, legibility::meanDifference(shown, page.copy(onPage)));
            }
        RecordProperty(name.toStdString(),
                       QString::number(difference, 'f', 2).toStdString());
        EXPECT_LT(difference, legibility::kFittedTextBound);
    }
}


namespace {

// Dark pixels of the screen within a rectangle of the window.
int darkPixels(const QImage& screen, const QRect& area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += screen.valid(x, y) && qGray(screen.pixel(x, y)) < 128;
    return dark;
}

}  // namespace

// The Comments tab shows the three rows of the tab left; the tab switched to, in a view
// made anew, has none. The frame that shows the new tab current in the strip shows its
// list too: the list no longer waits for the frame after, which the new view's first
// frame delays by hundreds of milliseconds.
TEST(WindowTabReturn, TheCommentsListChangesInTheFrameThatShowsTheNewTab)
{
    WindowFixture f;
    MainWindow& w = f.window();
    auto* group = w.sidePanelWidget()->findChild<QButtonGroup*>();
    ASSERT_NE(group, nullptr);
    group->button(ThumbnailPanel::CommentsTab)->click();
    auto* list = w.sidePanelWidget()->findChild<QListWidget*>(QStringLiteral("commentList"));
    ASSERT_NE(list, nullptr);

    DocTab* plain = f.openAndWait(f.writePdf(QStringLiteral("plain.pdf"), PdfBuilder::textDocument(2)));
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return plain->commentsValid; }, kWaitMs));
    PdfBuilder b;
    b.addPages(3, 612, 792);
    for (int page = 0; page < 3; ++page)
        b.addAnnotation(page, 5 /* Square */, QRectF(100, 500, 100, 60),
                        {{"Contents", QStringLiteral("note %1").arg(page)}}, Qt::red);
    const QString annotatedPath = f.writePdf(QStringLiteral("annotated.pdf"), b.bytes());
    leaveForOthers(f, plain);
    DocTab* annotated = f.openAndWait(annotatedPath);
    ASSERT_NE(annotated, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return annotated->commentsValid; }, kWaitMs));
    ASSERT_EQ(list->count(), 3);

    // The second and third rows' band of the list, and the tab's place in the strip.
    const QRect rows(list->mapTo(&w, QPoint(0, 0)) + QPoint(0, list->visualItemRect(list->item(1)).top()),
                     QSize(list->width(), 2 * list->visualItemRect(list->item(1)).height()));
    QImage screen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            screen = w.screen()->grabWindow(w.winId()).toImage();
            return darkPixels(screen, rows) > 50;
        },
        kWaitMs))
        << "the rows are not on screen before the switch";
    QTabBar* strip = w.tabWidget()->tabBar();
    const int index = w.tabWidget()->indexOf(plain->view);
    const QPoint tabSpot = strip->mapTo(&w, strip->tabRect(index).center() + QPoint(0, strip->tabRect(index).height() / 3));
    const QRgb unselected = screen.pixel(tabSpot);

    w.tabWidget()->setCurrentWidget(plain->view);
    ASSERT_EQ(w.currentTab(), plain);
    ASSERT_EQ(list->count(), 1);
    bool seen = false;
    for (int frame = 0; frame < 200 && !seen; ++frame) {
        QCoreApplication::processEvents();
        screen = w.screen()->grabWindow(w.winId()).toImage();
        if (screen.pixel(tabSpot) == unselected)
            continue;
        seen = true;
        screen.save(artifact(QStringLiteral("tab_return_comments.png")));
        EXPECT_EQ(darkPixels(screen, rows), 0) << "the list shows the previous tab's rows in frame " << frame;
    }
    EXPECT_TRUE(seen) << "the strip never showed the new tab";
}
