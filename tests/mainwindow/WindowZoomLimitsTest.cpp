// A page too large to fit at the views' smallest zoom opens at that zoom: the zoom the
// window shows is the one the view draws.
#include <QLineEdit>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfGpuView.h"
#include "WindowTestSupport.h"

TEST(WindowZoomLimits, AHugePageOpensAtTheZoomTheViewDraws)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("huge.pdf"), PdfBuilder::pagesOfSize(1, 14400, 14400)));
    ASSERT_NE(tab, nullptr);
    EXPECT_DOUBLE_EQ(tab->zoom, MainWindow::kMinZoom);
    EXPECT_DOUBLE_EQ(tab->view->zoom(), tab->zoom);
    EXPECT_EQ(f.window().zoomField()->text(), MainWindow::zoomText(tab->view->zoom()));
    ASSERT_TRUE(f.waitForPage(0, 60000));
}
