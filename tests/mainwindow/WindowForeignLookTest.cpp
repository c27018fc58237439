// Annotations another program wrote look in the window as their appearances draw them,
// the way poppler draws the same file: translucent, dashed, with a border inside the
// rectangle, multiplied over the text. Under Xvfb; screenshots are kept as artifacts.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "MarkupToolId.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "RawPdf.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

struct Drawn {
    const char* what;
    QRectF rect;   // page points, y down
};

// Each appearance as another program writes it: the annotation's look lives in its
// stream, not in keys a reader could redraw it from.
const Drawn kAnnots[] = {
    {"translucent square", QRectF(100, 292, 100, 100)},
    {"dashed circle", QRectF(300, 292, 100, 100)},
    {"square with its border inside", QRectF(100, 492, 150, 100)},
    {"multiplied highlight", QRectF(80, 152, 260, 60)},
};

QByteArray foreignAnnotations()
{
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(612, 792)}, {}, {"0 0 0 rg 90 590 240 40 re f"});
    const int translucent = raw.add("<< /Type /ExtGState /CA 0.6 /ca 0.6 >>");
    const int multiply = raw.add("<< /Type /ExtGState /BM /Multiply >>");
    const auto form = [&](const QByteArray& bbox, const QByteArray& resources, const QByteArray& ops) {
        return QByteArray::number(raw.addStream("/Type /XObject /Subtype /Form /BBox [" + bbox + "] " + resources, ops));
    };
    const QByteArray annots[] = {
        "<< /Type /Annot /Subtype /Square /Rect [100 400 200 500] /C [0 0 1] /CA 0.6 /Border [0 0 4] /AP << /N " +
            form("100 400 200 500",
                 "/Resources << /ExtGState << /G0 " + QByteArray::number(translucent) + " 0 R >> >>",
                 "/G0 gs 0 0 1 RG 4 w 102 402 96 96 re S") +
            " 0 R >> >>",
        "<< /Type /Annot /Subtype /Circle /Rect [300 400 400 500] /C [1 0 0] /BS << /W 3 /S /D /D [9 9] >> "
        "/AP << /N " +
            form("300 400 400 500", {},
                 "1 0 0 RG 3 w [9 9] 0 d 350 401.5 m 377 401.5 398.5 423 398.5 450 c 398.5 477 377 498.5 350 498.5 c "
                 "323 498.5 301.5 477 301.5 450 c 301.5 423 323 401.5 350 401.5 c S") +
            " 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 200 250 300] /C [0 0.5 0] /BS << /W 12 >> /AP << /N " +
            form("100 200 250 300", {}, "0 0.5 0 RG 12 w 106 206 138 88 re S") + " 0 R >> >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [80 580 340 640] /C [1 1 0] "
        "/QuadPoints [80 640 340 640 80 580 340 580] /AP << /N " +
            form("80 580 340 640",
                 "/Resources << /ExtGState << /M " + QByteArray::number(multiply) + " 0 R >> >>",
                 "/M gs 1 1 0 rg 80 580 260 60 re f") +
            " 0 R >> >>",
    };
    QByteArray refs;
    for (const QByteArray& a : annots)
        refs += QByteArray::number(raw.add(a)) + " 0 R ";
    const int page = raw.pageObjects()[0];
    raw.set(page, "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                      " 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(page - 1) + " 0 R /Annots [" +
                      refs + "] >>");
    return raw.build(catalog);
}

// Share of the pixels within area (page points), inked in the view or by poppler, that
// poppler's drawing of the page at the view's scale cannot explain in the view. A pixel is
// explained when each of its channels lies within the range that channel spans in
// poppler's pixels up to two away: the view shows an image rendered at another scale and
// scaled on the GPU, so its edges are blends of what lies on either side. shift moves the
// view's area to where it shows what poppler draws at area.
double unlike(const QImage& shot, PdfGpuView* view, const QImage& poppler, double popplerScale, const QRectF& area,
              QPointF shift = {})
{
    constexpr int kReach = 2;
    constexpr int kTolerance = 32;
    const double dpr = shot.devicePixelRatio();
    const QPointF topLeft = view->pageToWidget(area.topLeft() + shift) * dpr;
    const QPointF bottomRight = view->pageToWidget(area.bottomRight() + shift) * dpr;
    const QPointF toPoppler = area.topLeft() * popplerScale - topLeft;
    int total = 0, differing = 0;
    for (int y = int(std::ceil(topLeft.y())); y < int(bottomRight.y()); ++y) {
        for (int x = int(std::ceil(topLeft.x())); x < int(bottomRight.x()); ++x) {
            const QPoint at = (QPointF(x, y) + toPoppler).toPoint();
            int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
            for (int dy = -kReach; dy <= kReach; ++dy)
                for (int dx = -kReach; dx <= kReach; ++dx) {
                    const QPoint p = at + QPoint(dx, dy);
                    if (!poppler.rect().contains(p))
                        continue;
                    const QRgb c = poppler.pixel(p);
                    const int channels[3] = {qRed(c), qGreen(c), qBlue(c)};
                    for (int i = 0; i < 3; ++i) {
                        low[i] = std::min(low[i], channels[i]);
                        high[i] = std::max(high[i], channels[i]);
                    }
                }
            const QRgb c = shot.pixel(x, y);
            if (qGray(c) > 245 && (!poppler.rect().contains(at) || qGray(poppler.pixel(at)) > 245))
                continue;   // paper in both
            const int channels[3] = {qRed(c), qGreen(c), qBlue(c)};
            bool explained = true;
            for (int i = 0; i < 3; ++i)
                explained = explained && channels[i] >= low[i] - kTolerance && channels[i] <= high[i] + kTolerance;
            ++total;
            differing += explained ? 0 : 1;
        }
    }
    return total ? double(differing) / total : 0.0;
}

}  // namespace

TEST(WindowForeignLook, AnotherProgramsAnnotationsLookAsPopplerDrawsThemAlsoSelectedAndMoved)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("foreign.pdf"), foreignAnnotations());
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    ASSERT_EQ(annotsNow(w, tab, 0).size(), qsizetype(std::size(kAnnots)));
    EXPECT_FALSE(w.isOverlayCapable(tab, 0)) << "drawn by PDFium from their appearances";
    EXPECT_TRUE(tab->view->overlayVisuals().isEmpty());

    QApplication::processEvents();
    QImage shot = tab->view->grabFramebuffer();
    shot.save(artifact(QStringLiteral("window_foreign_look.png")));
    const double scale = tab->view->zoom() * shot.devicePixelRatio();
    const QImage poppler = pdforacle::renderPage(path, 0, int(std::lround(72 * scale)));
    ASSERT_FALSE(poppler.isNull());
    const double popplerScale = poppler.width() / 612.0;
    for (const Drawn& d : kAnnots) {
        SCOPED_TRACE(d.what);
        // Grown: a border drawn outside the rectangle counts too.
        EXPECT_LT(unlike(shot, tab->view, poppler, popplerScale, d.rect.adjusted(-8, -8, 8, 8)), 0.02);
    }

    // Selected, then dragged 300 points to the right: the same look at its new place,
    // nothing left at the old one.
    emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
    const QPointF inside = tab->view->pageToWidget(QPointF(150, 340));
    sendMouse(tab->view, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    sendMouse(tab->view, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(w.selectedAnnotationIndex(), 0);
    f.log.clear();
    emit tab->view->annotationMoveRequested(0, 300, 0);
    ASSERT_TRUE(editsWritten(w, tab));
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    QApplication::processEvents();
    shot = tab->view->grabFramebuffer();
    shot.save(artifact(QStringLiteral("window_foreign_look_moved.png")));
    const QRectF square = kAnnots[0].rect;
    EXPECT_LT(unlike(shot, tab->view, poppler, popplerScale, square, QPointF(300, 0)), 0.02) << "moved";
    const QImage blank = [&] {
        QImage white(poppler.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
    }();
    EXPECT_LT(unlike(shot, tab->view, blank, popplerScale, square), 0.02) << "gone from where it was";
}
