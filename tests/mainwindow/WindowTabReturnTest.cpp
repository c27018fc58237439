// A tab the reader comes back to after many others: its page view is made anew, and what
// it shows (the page at the tab's zoom, the side panel's lists) follows the tab at once.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMouseEvent>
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

QString artifact(const QString& name)
{
    return QDir(testfiles::artifactsDir()).filePath(name);
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A left-button drag over the view between two widget points, as the user makes it.
void drag(QWidget* view, QPointF a, QPointF b)
{
    sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i)
        sendMouse(view, QEvent::MouseMove, a + (b - a) * i / 8.0, Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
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

}  // namespace

// A tab left at a high zoom with a markup on its page comes back in a view made anew. Its
// page goes up to the texture at a coarse level first, and the frames that send the finer
// levels its zoom needs must follow whatever else asks for a frame. The region timer, the
// one thing that asked for one, can run out before the frame that draws the page (behind
// a busy GUI thread): the page then stayed blurred until the next zoom.
TEST(WindowTabReturn, APageLeftAtHighZoomComesBackAtTheLevelItsZoomNeeds)
{
    for (const double zoom : {3.12315, 4.0}) {
        SCOPED_TRACE(zoom);
        WindowFixture f;
        MainWindow& w = f.window();
        const QString path = f.writePdf(QStringLiteral("manual.pdf"), legibility::tenPointPage());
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
        EXPECT_NEAR(view->zoom(), zoom, 1e-9);
        EXPECT_EQ(view->pan(), pan);
        EXPECT_EQ(view->overlayVisuals().size(), 1);

        // On screen: the upper half of the view (the rectangle lies below it) against
        // PDFium's own render of the page at the size it is shown.
        QCoreApplication::processEvents();
        const QImage shot = onScreen(view);
        shot.save(artifact(QStringLiteral("tab_return_zoom%1.png").arg(qRound(zoom * 100))));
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
        RecordProperty(QStringLiteral("meanDifference%1").arg(qRound(zoom * 100)).toStdString(),
                       QString::number(difference, 'f', 2).toStdString());
        EXPECT_LT(difference, legibility::kFittedTextBound);
    }
}
