// Markup of every tool saved into a file: the file is sound for qpdf, reads back the same
// through the manager, and another reader (poppler) draws it.
#include <gtest/gtest.h>

#include <cmath>

#include "AnnotTestDoc.h"
#include "AnnotationLayer.h"
#include "PdfBuilder.h"
#include "PdfOracle.h"
#include "QtPrinters.h"

using namespace annottest;

namespace {

// One annotation to add, with what the saved file must give back for it. A null onStroke means its
// drawn colour is not sampled at a point.
struct Mark {
    AnnotTool tool;
    const char* listed;   // AnnotInfo::type
    QColor color;
    QPointF start, end;
    QList<QPointF> points;
    QPointF onStroke;     // a page point poppler must draw in the colour
};

const QColor kRed(220, 0, 0), kBlue(0, 0, 230), kGreen(0, 160, 0), kMagenta(200, 0, 200), kTeal(0, 128, 128),
    kOrange(255, 128, 0);

QList<Mark> marks()
{
    // Order matters, as the test pairs this list by index with the uids and the listed
    // annotations. Each onStroke lies on the outline: (100, 285) is halfway down the rectangle's
    // left edge, (175, 390) the middle of the line from (100, 360) to (250, 420), and (325, 390)
    // the middle of the first ink segment.
    return {
        {AnnotTool::Comment, "Note", kRed, {520, 40}, {540, 60}, {}, {}},
        {AnnotTool::Highlight, "Highlight", Qt::red, {60, 75}, {330, 100}, {}, {}},
        {AnnotTool::Underline, "Underline", kBlue, {60, 125}, {330, 135}, {}, {}},
        {AnnotTool::Strikethrough, "Strikethrough", kGreen, {60, 140}, {330, 150}, {}, {}},
        {AnnotTool::Arrow, "Arrow", kBlue, {100, 200}, {250, 200}, {}, {175, 200}},
        {AnnotTool::Rectangle, "Rectangle", kRed, {100, 250}, {250, 320}, {}, {100, 285}},
        {AnnotTool::Ellipse, "Ellipse", kGreen, {300, 250}, {450, 320}, {}, {300, 285}},
        {AnnotTool::Line, "Line", kMagenta, {100, 360}, {250, 420}, {}, {175, 390}},
        {AnnotTool::Freehand, "Freehand", kTeal, {}, {}, {{300, 360}, {350, 420}, {400, 360}, {450, 420}},
         {325, 390}},
        {AnnotTool::Cloud, "Cloud", kOrange, {100, 480}, {250, 560}, {}, {100, 560}},
    };
}

bool nearPoint(const QPointF& a, const QPointF& b)
{
    // Coordinates pass through decimal text in the PDF, so they are compared within a thousandth
    // of a point and not exactly.
    return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3;
}

bool nearRect(const QRectF& a, const QRectF& b)
{
    return nearPoint(a.topLeft(), b.topLeft()) && nearPoint(a.bottomRight(), b.bottomRight());
}

// Compares two records field by field. The EXPECT checks let the rest run after a mismatch, so one
// failure shows every differing field up to the first differing list size.
void expectSameVisual(const AnnotVisual& a, const AnnotVisual& b)
{
    EXPECT_EQ(a.subtype, b.subtype);
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_TRUE(nearRect(a.rect, b.rect)) << qtDebugString(a.rect) << " vs " << qtDebugString(b.rect);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.fillColor, b.fillColor);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.contents, b.contents);
    // Sizes are asserted before indexing, since a shorter second list would be read past its end.
    // A failed ASSERT leaves only this helper; the caller goes on with the next record.
    ASSERT_EQ(a.inkPaths.size(), b.inkPaths.size());
    for (int i = 0; i < a.inkPaths.size(); ++i) {
        ASSERT_EQ(a.inkPaths[i].size(), b.inkPaths[i].size());
        for (int j = 0; j < a.inkPaths[i].size(); ++j)
            EXPECT_TRUE(nearPoint(a.inkPaths[i][j], b.inkPaths[i][j]));
    }
    ASSERT_EQ(a.quads.size(), b.quads.size());
    for (int i = 0; i < a.quads.size(); ++i)
        EXPECT_TRUE(nearRect(a.quads[i], b.quads[i]));
}

// Whether a pixel within radius of the page point has the colour (a 72 dpi render).
bool drawnNear(const QImage& page, const QPointF& at, const QColor& color, int radius = 3)
{
    // Searches a square around the truncated point: the default radius of 3 covers 7 by 7 pixels.
    for (int y = int(at.y()) - radius; y <= int(at.y()) + radius; ++y)
        for (int x = int(at.x()) - radius; x <= int(at.x()) + radius; ++x) {
            if (!page.rect().contains(x, y))
                continue;
            const QColor c = page.pixelColor(x, y);
            // The margin of 60 per channel allows for blended edge pixels. White paper cannot
            // match, because each stroke colour used here has a channel at 0, which is 255 away
            // from white.
            if (std::abs(c.red() - color.red()) < 60 && std::abs(c.green() - color.green()) < 60 &&
                std::abs(c.blue() - color.blue()) < 60)
                return true;
        }
    return false;
}

TEST(MarkupRoundTrip, EveryToolSavedReadsBackAndShowsInAnotherReader)
{
    PdfBuilder b;
    b.addPage(612, 792);
    // Text is placed from the bottom of the page, marks from the top. Baseline 698 lies 792 - 698
    // = 94 points down, inside the highlight's 75 to 100; baseline 660 lies 132 down, inside the
    // underline's 125 to 135.
    b.addText(0, 72, 698, "Highlighted words on this line", 14);
    b.addText(0, 72, 660, "Underlined and struck words", 14);
    OpenDoc d(b.bytes());
    AnnotationLayer layer;
    layer.setDocument(d.handle());
    layer.setManager(&d.manager);

    QStringList uids;
    for (const Mark& m : marks()) {
        AnnotStyle style;
        style.color = m.color;
        style.lineWidth = 3;
        ASSERT_TRUE(layer.addAnnotation(0, m.tool, style, m.points, m.start.x(), m.start.y(), m.end.x(), m.end.y()))
            << m.listed;
        // Must be read straight after each add, as it names only the latest annotation.
        uids.append(layer.lastUid());
    }
    // Starts true, so the expected false has to come from the load.
    bool capableBefore = true;
    const QList<AnnotVisual> before = d.manager.loadPageVisuals(0, &capableBefore);
    EXPECT_FALSE(capableBefore) << "underline and strike-out are left to PDFium";
    // Ten marks were added; the underline and the strike-out yield no visual, which leaves eight.
    ASSERT_EQ(before.size(), 8);

    const QString saved = d.dir.filePath("saved.pdf");
    // Gives the manager the new path before save, so the result lands in saved.pdf, the file the
    // checks below read.
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
    QString report;
    EXPECT_TRUE(pdforacle::qpdfCheck(saved, &report)) << report.toStdString();

    // A second document built from the saved bytes, so nothing checked below can come from the
    // first manager's memory.
    OpenDoc reopened(testfiles::read(saved));
    const QList<AnnotInfo> listed = reopened.manager.listPageAnnots(0);
    const QList<Mark> all = marks();
    // The listing holds all ten annotations, including the two that have no visual.
    ASSERT_EQ(listed.size(), all.size());
    for (int i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].listed);
        EXPECT_EQ(listed[i].type, all[i].listed);
        EXPECT_EQ(listed[i].uid, uids[i]);
        // Notes and highlights come back in fixed yellows although both were added with a red
        // style; the other tools keep the colour they were given.
        const QColor expected = all[i].tool == AnnotTool::Comment     ? QColor(255, 220, 0)
                                : all[i].tool == AnnotTool::Highlight ? QColor(255, 255, 0)
                                                                      : all[i].color;
        EXPECT_EQ(listed[i].color, expected);
    }
    bool capableAfter = true;
    const QList<AnnotVisual> after = reopened.manager.loadPageVisuals(0, &capableAfter);
    EXPECT_EQ(capableAfter, capableBefore);
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameVisual(after[i], before[i]);
    }

    // Poppler draws every shape in its stroke colour and the highlight in yellow.
    const QImage page = pdforacle::renderPage(saved, 0);
    // At this size one pixel is one page point, so the coordinates of the marks index the image
    // directly.
    ASSERT_EQ(page.size(), QSize(612, 792));
    page.save(testfiles::artifactsDir() + "/markup_roundtrip_poppler.png");
    for (const Mark& m : all) {
        if (!m.onStroke.isNull()) {
            EXPECT_TRUE(drawnNear(page, m.onStroke, m.color)) << m.listed;
        }
    }
    // The highlighted line: yellow between the glyphs, where the page was white.
    int yellow = 0;
    // The window lies inside the highlight and covers 18 by 178 = 3204 pixels, so just under a
    // third must be yellow. White fails on its blue channel and dark glyph pixels on red and
    // green.
    for (int y = 78; y < 96; ++y)
        for (int x = 72; x < 250; ++x) {
            const QColor c = page.pixelColor(x, y);
            yellow += c.red() > 200 && c.green() > 200 && c.blue() < 100;
        }
    EXPECT_GT(yellow, 1000);
    EXPECT_TRUE(pdforacle::extractText(saved, 0).contains("Highlighted words"));
}

}  // namespace
