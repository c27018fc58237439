#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "PdfBuilder.h"
#include "TempDirScope.h"
#include "ThumbnailRenderPool.h"

namespace {

// The side panel on a real display, bound to a 45-page document with its thumbnail
// pool; the picture is kept as an artifact for a person to look at.
TEST(PanelScreenshot, FortyFivePageDocumentShowsItsThumbnails)
{
    TempDirScope tmp;
    OpenedDocument doc(PdfBuilder::textDocument(45, QStringLiteral("The side panel shows every page.")));
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(doc.path));
    ThumbnailPanel panel;
    panel.setMinimumWidth(220);
    panel.resize(280, 760);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.setDocument(&doc.document, &doc.renderer, &pool, false);
    panel.setCurrentPage(2);

    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int i = 0; i < 6; ++i)
            if (panel.thumbnailImage(i).isNull())
                return false;
        return true;
    }, 30000));
    QCoreApplication::processEvents();
    const QImage shot = panel.grab().toImage();
    const QString path = testfiles::artifactsDir() + QStringLiteral("/side-panel-thumbnails.png");
    ASSERT_TRUE(shot.save(path));

    // A thumbnail is a white page with black text on it: both must show in the picture.
    int white = 0;
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            white += c.lightness() > 250;
            dark += c.lightness() < 60;
        }
    EXPECT_GT(white, 6 * 40 * 50);
    EXPECT_GT(dark, 100);
    EXPECT_EQ(panel.thumbnailImage(0).width(), 91);   // 612 points at 0.15
}

}  // namespace
