// What the reader sees after loading, reloading and clearing a search, in the window
// under Xvfb.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "ContinuousView.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "QtPrinters.h"
#include "SearchPanel.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "ThumbnailRenderPool.h"
#include "TileCacheFile.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// A modified tab saved under another name through the scripted Save As dialog.
void saveAs(WindowFixture& f, DocTab* tab, const QString& target)
{
    ASSERT_TRUE(addSquareAnnotation(tab, tab->currentPage));
    tab->modified = true;
    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    ASSERT_EQ(tab->document->path(), target);
    ASSERT_FALSE(tab->modified);
}

}  // namespace

TEST(WindowViewer, ADarkPageRenderedInOneSliceLosesItsLoadingCaption)
{
    WindowFixture f;
    PdfBuilder dark;
    dark.addPage(612, 792);
    dark.addRect(0, QRectF(0, 0, 612, 792), QColor(20, 24, 40));
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("dark.pdf"), dark.bytes()));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));

    EXPECT_FALSE(tab->view->isLoading());
    const QImage shot = tab->view->grabFramebuffer();
    f.window().grab().save(artifact(QStringLiteral("window_dark_page.png")));
    // The caption is white, centred in the view; the page under it is dark all over.
    const QRect centre(shot.width() / 2 - 120, shot.height() / 2 - 30, 240, 60);
    int light = 0;
    for (int y = centre.top(); y <= centre.bottom(); ++y)
        for (int x = centre.left(); x <= centre.right(); ++x)
            if (qGray(shot.pixel(x, y)) > 128)
                ++light;
    EXPECT_EQ(light, 0) << "\"Loading…\" still drawn over the page";
    EXPECT_LT(qGray(shot.pixel(shot.width() / 2, shot.height() / 2)), 60);
}

TEST(WindowViewer, APageFromTheDiskCacheReplacesTheShownPageWithoutAPlaceholder)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("three.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->tileCache && tab->tileCache->isOpen(); }, kWaitMs));
    for (int page : {1, 2}) {
        f.window().onPageChanged(page);
        f.window().onSettleTimeout();
        ASSERT_TRUE(f.waitForPage(page));
    }
    const auto onDisk = [&](int page) {
        return tab->tileCache->has(page, PdfRenderer::kDiskSlot)
               || tab->tileCache->has(page, PdfRenderer::kDiskSlotWithoutAnnots);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return onDisk(1) && onDisk(2); }, kWaitMs));
    tab->renderer->clearCache();   // as in a new session: only the disk holds the pages
    const auto painted = [&] { return QTest::qWaitFor([&] { return !tab->view->uploadPending(); }, kWaitMs); };

    // The page on screen stays, with no placeholder frame, until the read page replaces it.
    ASSERT_TRUE(painted());
    f.log.clear();
    f.window().onPageChanged(1);
    EXPECT_EQ(tab->currentPage, 1);
    EXPECT_EQ(tab->view->currentPage(), 2);
    EXPECT_TRUE(tab->view->hasImage());
    EXPECT_FALSE(tab->view->isLoading());
    ASSERT_TRUE(f.waitForPage(1));
    EXPECT_EQ(tab->view->currentPage(), 1);
    EXPECT_TRUE(tab->view->hasImage());
    EXPECT_FALSE(tab->view->isLoading());

    // A read that has not arrived when the hold runs out gives way to the placeholder.
    ASSERT_TRUE(painted());
    f.log.clear();
    f.window().onPageChanged(2);
    EXPECT_EQ(tab->view->currentPage(), 1);
    f.window().onDiskHoldTimeout();
    EXPECT_EQ(tab->view->currentPage(), 2);
    EXPECT_TRUE(tab->view->isLoading() || tab->view->hasImage());
    ASSERT_TRUE(f.waitForPage(2));
    EXPECT_EQ(tab->view->currentPage(), 2);
    EXPECT_TRUE(tab->view->hasImage());
    EXPECT_FALSE(tab->view->isLoading());
}

TEST(WindowViewer, SaveAsInContinuousModeKeepsTheReadersPageAndZoom)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("twenty.pdf"), PdfBuilder::textDocument(20)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    ContinuousView* strip = w.continuousViewWidget();
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    ASSERT_EQ(strip->document(), tab->document.get());

    strip->setZoom(0.8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(tab->zoom - 0.8) < 1e-9; }, kWaitMs));
    strip->scrollToPage(7);
    strip->verticalScrollBar()->setValue(strip->verticalScrollBar()->value() + 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->currentPage == 7; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->hasPageImage(7); }, kWaitMs));
    const int scroll = strip->verticalScrollBar()->value();
    const quint64 before = tab->document->openSerial();

    saveAs(f, tab, QDir(f.dir()).filePath(QStringLiteral("copy.pdf")));
    EXPECT_NE(tab->document->openSerial(), before);
    EXPECT_EQ(strip->document(), tab->document.get());
    EXPECT_EQ(strip->verticalScrollBar()->value(), scroll);
    EXPECT_DOUBLE_EQ(strip->zoom(), 0.8);
    EXPECT_EQ(strip->primaryPage(), 7);
    EXPECT_EQ(tab->currentPage, 7);
    EXPECT_DOUBLE_EQ(tab->zoom, 0.8);
    EXPECT_FALSE(strip->hasPageImage(7)) << "the old file's image is dropped";

    // The strip shows the saved file's page 7, square annotation included: drawn into the
    // page image or by the strip over it, never both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->hasPageImage(7); }, kWaitMs));
    const QImage page = strip->pageImage(7).toImage();
    const double s = page.height() / 792.0;
    // The square's left edge at x 100, from y 200 to 300 in PDF space (y up): the
    // reddest pixel across it.
    QColor edge = Qt::white;
    for (int x = int(97 * s); x <= int(103 * s); ++x) {
        const QColor c = page.pixelColor(x, int((792 - 250) * s));
        if (c.green() < edge.green())
            edge = c;
    }
    const bool inImage = edge.red() > 150 && edge.green() < 100;
    int drawnByStrip = 0;
    for (const AnnotVisual& v : strip->pageMarkups(7))
        drawnByStrip += v.subtype == 5 && std::abs(v.rect.left() - 100) < 1 ? 1 : 0;
    EXPECT_EQ(int(inImage) + drawnByStrip, 1) << qtDebugString(edge);
    QTest::qWait(50);
    w.grab().save(artifact(QStringLiteral("window_strip_after_save_as.png")));

    // The single-page view takes the reader's page too.
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(false);
    EXPECT_TRUE(f.waitForPage(7));
    EXPECT_EQ(tab->view->currentPage(), 7);
}

TEST(WindowViewer, OpeningStageThatReturnsAfterASaveAsIsDropped)
{
    WindowFixture f;
    const QString original = f.writePdf(QStringLiteral("first.pdf"), PdfBuilder::textDocument(3));
    const QString copy = QDir(f.dir()).filePath(QStringLiteral("second.pdf"));
    MainWindow& w = f.window();

    // The Save As runs right when the first stage has reported, after the second stage
    // started: whenever that stage's task ends, its result is handled after the reload.
    bool saved = false;
    const auto hook = QObject::connect(w.statusBar(), &QStatusBar::messageChanged, [&](const QString& message) {
        if (saved || !message.startsWith(QStringLiteral("Opened:")))
            return;
        saved = true;
        DocTab* opened = w.documentTabs().value(0);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->thumbnails, nullptr);
        saveAs(f, opened, copy);
    });
    w.openFile(original);
    DocTab* tab = w.documentTabs().value(0);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved; }, kWaitMs));
    QObject::disconnect(hook);
    ASSERT_EQ(tab->document->path(), copy);

    // The save writes on the pool while the window goes on, so the stage may also
    // return during the save, before the reload: dropped or handled, what stays is the
    // saved file's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, kWaitMs));
    EXPECT_EQ(tab->thumbnails->path(), copy);
    EXPECT_EQ(tab->tileCache->cachePath(), TileCacheFile::cacheFilePath(copy, TileCacheFile::fingerprint(copy)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.sidePanelWidget()->thumbnailImage(2).isNull(); }, kWaitMs));
}

TEST(WindowViewer, ClearingARunningSearchKeepsTheSearchEmpty)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(600)));
    ASSERT_NE(tab, nullptr);
    ThumbnailPanel* panel = f.window().sidePanelWidget();
    auto* results = panel->findChild<SearchPanel*>()->findChild<QListWidget*>();
    ASSERT_NE(results, nullptr);

    auto* query = panel->findChild<SearchPanel*>()->findChild<QLineEdit*>();
    ASSERT_NE(query, nullptr);
    query->setText(QStringLiteral("Page"));
    f.window().onPanelSearchRequested(query->text());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.window().searchHits().isEmpty(); }, kWaitMs));
    // The user empties the query while the search still runs.
    query->clear();
    EXPECT_TRUE(f.window().searchHits().isEmpty());
    EXPECT_EQ(results->count(), 0);

    // Whatever the search had on its way has arrived by now.
    TaskPool::instance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.window().searchHits().isEmpty());
    EXPECT_EQ(f.window().currentSearchHit(), -1);
    EXPECT_EQ(results->count(), 0);
    EXPECT_TRUE(tab->view->searchRects().isEmpty());
}
