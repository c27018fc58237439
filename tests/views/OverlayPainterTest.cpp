// What the overlay painter draws of a record, on images of the resolutions screens have.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "AnnotVisual.h"
#include "OverlayPainter.h"

namespace {

// The box around every pixel that is not white.
QRect inked(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                box |= QRect(x, y, 1, 1);
    return box;
}

// A text box's text is as large as its font size in points at zoom pixels a point, on a
// 72 dpi image as on a 96 or 144 dpi one: a text that fits the box on the page fits it
// in the window.
TEST(OverlayPainter, ATextBoxsTextTakesZoomPixelsAPointAtEveryResolution)
{
    AnnotVisual text;
    text.subtype = 3;
    text.rect = QRectF(10, 10, 300, 60);
    text.fontSize = 12;
    text.color = Qt::black;
    text.contents = QStringLiteral("HHHH");
    QList<QRect> boxes;
    for (int dpi : {72, 96, 144}) {
        QImage image(400, 120, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        image.fill(Qt::white);
        QPainter painter(&image);
        OverlayPainter::drawVisual(painter, text, QPointF(0, 0), 2.0);
        painter.end();
        boxes << inked(image);
    }
    ASSERT_FALSE(boxes[0].isEmpty());
    // Capitals of a 24-pixel font stand well under 24 pixels.
    EXPECT_LT(boxes[0].height(), 24);
    for (int k = 1; k < boxes.size(); ++k) {
        EXPECT_NEAR(boxes[k].height(), boxes[0].height(), 1) << k;
        EXPECT_NEAR(boxes[k].width(), boxes[0].width(), 2) << k;
    }
}

}  // namespace
