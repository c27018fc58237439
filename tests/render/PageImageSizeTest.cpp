// A page image is never smaller than the page as displayed, up to the full-quality cap:
// a huge page at a small zoom gets a full-quality image, a normal page at a small zoom
// still gets the small one.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "TempDirScope.h"
#include "TestFiles.h"

TEST(PageImageSize, ThePageImageIsAtLeastTheDisplayedSizeUpToTheCap)
{
    struct Case { double sidePt; double zoom; int minLongSide; int maxLongSide; };
    const Case cases[] = {
        {14400, 0.1, 1440, PdfRenderer::kFullQualityLongSide},    // displayed 1440 px
        {14400, 0.25, 3600, PdfRenderer::kFullQualityLongSide},   // displayed 3600 px
        {792, 0.25, 198, PdfRenderer::kLowResLongSide},           // small enough for the quick image
    };
    for (const Case& c : cases) {
        TempDirScope tmp;
        const QString path = tmp.filePath("doc.pdf");
        testfiles::write(path, PdfBuilder::pagesOfSize(1, c.sidePt, c.sidePt));
        PdfDocument document;
        ASSERT_TRUE(document.open(path));
        PdfRenderer renderer;
        renderer.setDocument(&document);
        renderer.setCurrentPage(0);
        QSignalSpy ready(&renderer, &PdfRenderer::pageReady);
        renderer.requestPage(0, c.zoom);
        ASSERT_TRUE(ready.wait(60000)) << c.sidePt;
        const QImage image = ready.last().at(1).value<QImage>();
        const int longSide = std::max(image.width(), image.height());
        EXPECT_GE(longSide, c.minLongSide) << c.sidePt << " pt at " << c.zoom;
        EXPECT_LE(longSide, c.maxLongSide) << c.sidePt << " pt at " << c.zoom;
        renderer.cancelPending();
    }
}
