// The continuous view in a real window under Xvfb: a generated document rendered by the
// real renderer, with search hits, markups and a selection, saved as a screenshot.
#include <QDir>

#include "ContinuousViewFixture.h"
#include "ViewTestSupport.h"

using namespace conttest;

namespace {

QByteArray illustratedDocument()
{
    PdfBuilder b;
    for (int i = 0; i < 5; ++i) {
        const int page = b.addPage(400, 300);
        b.addRect(page, QRectF(20, 200, 360, 80), QColor(30, 90, 200));
        b.addText(page, 30, 150, QStringLiteral("Page %1 of the continuous strip").arg(i + 1), 18);
        b.addLine(page, QLineF(20, 120, 380, 120), Qt::darkGreen, 3);
    }
    return b.bytes();
}

}  // namespace

TEST_F(ContinuousFixture, ScreenshotOfAStripWithOverlays)
{
    open(illustratedDocument());
    view.resize(600, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setZoom(1.25);   // pages 500 x 375 pixels
    view.setDocument(&document, &renderer);
    // Centre page 1 with page 0 above and page 2 below partly in view.
    view.verticalScrollBar()->setValue(200);
    ASSERT_TRUE(waitTimer("settleTimer"));
    for (const int p : {0, 1, 2})
        ASSERT_TRUE(waitImage(p)) << p;

    view.setSearchHighlights(1, {QRectF(28, 132, 70, 22), QRectF(112, 132, 92, 22)}, 1);
    AnnotVisual square;
    square.subtype = 5;
    square.rect = QRectF(250, 180, 120, 80);
    square.color = QColor(200, 0, 0);
    AnnotVisual note;
    note.subtype = 1;
    note.rect = QRectF(40, 200, 20, 20);
    AnnotVisual ink;
    ink.subtype = 15;
    ink.color = QColor(120, 0, 160);
    ink.inkPaths = {{{60, 250}, {100, 230}, {140, 260}, {180, 235}}};
    view.setPageMarkups(1, {square, note, ink});
    viewtest::press(view.viewport(), {60, 500}, Qt::LeftButton, Qt::ControlModifier);
    viewtest::move(view.viewport(), {300, 560}, Qt::LeftButton, Qt::ControlModifier);

    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString file = QDir(testfiles::artifactsDir()).filePath(QStringLiteral("continuous_view.png"));
    ASSERT_TRUE(shot.save(file)) << file.toStdString();

    // Page 1's blue band, rendered by PDFium, at 1.25 pixels per point.
    const int left = view.pageLeft(1) - view.horizontalScrollBar()->value();
    const int top = view.pageTop(1) - view.verticalScrollBar()->value();
    EXPECT_TRUE(near(shot.pixelColor(left + 200, top + 50), QColor(30, 90, 200), 12));
    EXPECT_TRUE(near(shot.pixelColor(left + 200, top + 300), Qt::white, 3));
    EXPECT_TRUE(near(shot.pixelColor(5, 5), QColor(50, 50, 50), 2));
    viewtest::release(view.viewport(), {300, 560}, Qt::LeftButton, Qt::ControlModifier);
}
