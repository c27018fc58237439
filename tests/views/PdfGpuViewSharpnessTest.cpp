// Small text in the single-page view at the fitted zoom, read back from the framebuffer
// and compared with PDFium's own render of the page at the size shown. Under Xvfb.
#include <QDir>
#include <QOpenGLContext>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PageLegibility.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TestFiles.h"

using namespace legibility;

namespace {

// What a texture minified with GL_LINEAR and no mipmaps shows: one bilinear sample of
// the source at the centre of each displayed pixel.
QImage bilinearSampled(const QImage& source, int w, int h)
{
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    QImage out(w, h, QImage::Format_ARGB32);
    const auto at = [&](int x, int y) {
        return grey(src.pixel(std::clamp(x, 0, src.width() - 1), std::clamp(y, 0, src.height() - 1)));
    };
    for (int j = 0; j < h; ++j) {
        const double v = (j + 0.5) / h * src.height() - 0.5;
        const int y0 = int(std::floor(v));
        const double fy = v - y0;
        for (int i = 0; i < w; ++i) {
            const double u = (i + 0.5) / w * src.width() - 0.5;
            const int x0 = int(std::floor(u));
            const double fx = u - x0;
            const double g = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy)
                             + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
            const int c = int(std::lround(g));
            out.setPixel(i, j, qRgb(c, c, c));
        }
    }
    return out;
}

}  // namespace

TEST(GpuViewSharpness, FittedSmallTextLooksLikePdfiumAtTheDisplayedSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.pdf"));
    testfiles::write(path, tenPointPage());
    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));

    // The renderer's full-quality image, 4000 pixels on the long side.
    PdfRenderer renderer;
    renderer.setDocument(&doc);
    QSignalSpy ready(&renderer, &PdfRenderer::pageReady);
    renderer.requestPage(0, 1.0);
    ASSERT_TRUE(ready.wait(30000));
    const QImage full = ready.last().at(1).value<QImage>();
    ASSERT_NEAR(full.height(), 4000, 1);

    // The window's fit (16 pixels of margin) in a 560 x 720 view gives 32/36: the page is
    // 544 x 704 pixels, drawn from (8, 8), about 5.7 times smaller than the image.
    const QSize viewSize(560, 720);
    const double zoom = std::min((viewSize.width() - 16) / 612.0, (viewSize.height() - 16) / 792.0);
    ASSERT_NEAR(zoom, 32.0 / 36.0, 1e-12);
    const QRect pageRect(8, 8, 544, 704);

    PdfGpuView view;
    view.resize(viewSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setZoom(zoom);
    view.setPage(0, full, 612, 792);
    const QImage shot = view.grabFramebuffer();
    ASSERT_EQ(shot.size(), viewSize);
    const QImage shown = shot.copy(pageRect).convertToFormat(QImage::Format_ARGB32);

    const QImage reference = pdfiumRender(doc, pageRect.width(), pageRect.height());
    ASSERT_FALSE(reference.isNull());
    const QString artifacts = testfiles::artifactsDir();
    shot.save(QDir(artifacts).filePath(QStringLiteral("gpuview_fitted_text.png")));
    reference.save(QDir(artifacts).filePath(QStringLiteral("gpuview_fitted_text_pdfium.png")));
    QImage sideBySide(pageRect.width() * 2 + 8, pageRect.height(), QImage::Format_ARGB32);
    sideBySide.fill(Qt::darkGray);
    {
        QPainter p(&sideBySide);
        p.drawImage(0, 0, shown);
        p.drawImage(pageRect.width() + 8, 0, reference);
    }
    sideBySide.save(QDir(artifacts).filePath(QStringLiteral("gpuview_fitted_text_vs_pdfium.png")));
    // The first lines at three times their size, the view's above PDFium's.
    const QRect lines(30, 20, 320, 60);
    QImage closeUp(lines.width() * 3, lines.height() * 6 + 6, QImage::Format_ARGB32);
    closeUp.fill(Qt::darkGray);
    {
        QPainter p(&closeUp);
        p.drawImage(QRect(0, 0, lines.width() * 3, lines.height() * 3), shown.copy(lines));
        p.drawImage(QRect(0, lines.height() * 3 + 6, lines.width() * 3, lines.height() * 3), reference.copy(lines));
    }
    closeUp.save(QDir(artifacts).filePath(QStringLiteral("gpuview_fitted_text_closeup.png")));

    // Sampled from the full image alone, strokes thinner than the sampling step come and
    // go: far more unlike PDFium's picture than a view that keeps them.
    constexpr double kBound = kFittedTextBound;
    const double unfiltered = meanDifference(bilinearSampled(full, pageRect.width(), pageRect.height()), reference);
    const double drawn = meanDifference(shown, reference);
    RecordProperty("meanDifferenceDrawn", QString::number(drawn, 'f', 2).toStdString());
    RecordProperty("meanDifferenceUnfiltered", QString::number(unfiltered, 'f', 2).toStdString());
    EXPECT_GT(unfiltered, kBound);
    EXPECT_LT(drawn, kBound) << "unfiltered sampling differs by " << unfiltered;
}
