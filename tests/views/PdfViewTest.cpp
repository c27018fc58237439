// The welcome page shown while no document is open.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "PdfView.h"
#include "QtPrinters.h"
#include "TestFiles.h"
#include "ViewTestSupport.h"

using namespace viewtest;

namespace {

// The bounding box of the pixels the welcome text lights up.
QRect lightPixels(const QImage& image)
{
    // A default QRect is null, and uniting with a null rectangle gives the other one, so the first
    // light pixel sets the box by itself. An image with no light pixel returns an empty box.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 140)
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(WelcomePage, TextStaysCentredOnGreyAtEverySize)
{
    PdfView view;
    // A dark palette, as the dark theme would give: the welcome page keeps its own colours.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, Qt::white);
    view.setPalette(dark);
    for (const QSize size : {QSize(640, 400), QSize(1000, 700), QSize(300, 500)}) {
        SCOPED_TRACE(qtDebugString(size));
        view.resize(size);
        // grab() renders the widget into a pixmap without it being shown on a screen.
        const QImage shot = view.grab().toImage();
        if (size == QSize(640, 400))
            shot.save(testfiles::artifactsDir() + QStringLiteral("/welcome_page.png"));
        EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(80, 80, 80));
        // The mirror of the pixel at (2, 2): at 640 wide the last column is 639, so 637 lies two
        // columns in from the right edge.
        EXPECT_EQ(QColor(shot.pixel(size.width() - 3, size.height() - 3)), QColor(80, 80, 80));
        const QRect text = lightPixels(shot);
        // Stops here on an empty box, whose centre would mean nothing to the checks below.
        ASSERT_FALSE(text.isEmpty());
        EXPECT_GT(text.height(), 40) << "four lines of text";
        EXPECT_NEAR(text.center().x(), size.width() / 2.0, 4);
        EXPECT_NEAR(text.center().y(), size.height() / 2.0, 4);
    }
}

TEST(WelcomePage, DragShowsClosedHandAndMovesNothing)
{
    PdfView view;
    view.resize(640, 400);
    const QImage before = view.grab().toImage();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        press(&view, QPointF(100, 100), button);
        EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
        move(&view, QPointF(300, 250), button);
        release(&view, QPointF(300, 250), button);
        EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    }
    // The right button must leave the arrow cursor alone: only the left and middle buttons,
    // pressed above, show the closed hand.
    press(&view, QPointF(100, 100), Qt::RightButton);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    release(&view, QPointF(100, 100), Qt::RightButton);

    wheel(&view, QPointF(100, 100), -360);
    // Two notches with Ctrl held, after three plain ones the other way: neither scrolling nor
    // zooming may shift a pixel.
    wheel(&view, QPointF(100, 100), 240, Qt::ControlModifier);
    EXPECT_EQ(view.grab().toImage(), before) << "the welcome text stays where it is";
}

TEST(WelcomePage, CtrlWheelSettlesIntoOneZoomSignal)
{
    PdfView view;
    QSignalSpy spy(&view, &PdfView::zoomChanged);
    for (int i = 0; i < 3; ++i)
        wheel(&view, QPointF(10, 10), 120, Qt::ControlModifier);
    // Nothing is emitted while the wheel events are handled; the signal comes later, from the
    // event loop that wait() runs.
    EXPECT_EQ(spy.size(), 0);
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.size(), 1);
    // The tolerance tells adding from compounding: 1.0 plus three steps of 0.1 is 1.3, while
    // multiplying by 1.1 three times gives 1.331.
    EXPECT_NEAR(spy.at(0).at(0).toDouble(), 1.3, 1e-9);
}
