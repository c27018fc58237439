/*
 * Checks the conversion between PDF user space, where y goes up, and displayed page coordinates,
 * where y goes down from the top left. Two tests build a mapping from a displayed size and a
 * rotation; the last reads it from a loaded page whose box is moved and turned. Points and
 * rectangles are converted both ways, so that the two directions stay inverses.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PageMapping.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace {

TEST(PageMapping, RotationTable)
{
    // A 612 x 792 page; width and height are as displayed.
    struct Case { int rotation; QPointF pdf; QPointF page; };
    const Case cases[] = {
        {0, {100, 700}, {100, 92}},
        {1, {100, 700}, {700, 100}},
        {2, {100, 700}, {512, 700}},
        {3, {100, 700}, {92, 512}},
        {7, {100, 700}, {100, 92}},   // unknown values map as unrotated
    };
    for (const Case& c : cases) {
        // A quarter turn shows the page as 792 x 612. Rotation 3 then takes (100, 700) to (792 -
        // 700, 612 - 100) = (92, 512).
        const bool quarter = c.rotation == 1 || c.rotation == 3;
        const PageMapping m(quarter ? 792 : 612, quarter ? 612 : 792, c.rotation);
        EXPECT_EQ(m.toPage(c.pdf), c.page) << c.rotation;
        EXPECT_EQ(m.toPdf(c.page), c.pdf) << c.rotation;
    }
}

TEST(PageMapping, RectanglesAreNormalised)
{
    const PageMapping m(612, 792, 0);
    // From 20 to 70 below the top is 722 to 772 above the bottom: the lower edge becomes y, and
    // the height stays positive.
    EXPECT_EQ(m.toPdf(QRectF(10, 20, 100, 50)), QRectF(10, 722, 100, 50));
    EXPECT_EQ(m.toPage(QRectF(10, 722, 100, 50)), QRectF(10, 20, 100, 50));
}

TEST(PageMapping, PageBoxNotAtTheOriginMapsFromItsCorner)
{
    QTemporaryDir dir;
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(612, 792)});
    // Move the page box to start at (50, 50).
    raw.set(raw.pageObjects()[0],
            "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                " 0 R /MediaBox [50 50 662 842] /Rotate 90 >>");
    const QString path = dir.filePath("offset.pdf");
    testfiles::write(path, raw.build(catalog));

    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc.handle(), 0));
    ASSERT_TRUE(page);
    const PageMapping m = PageMapping::forPage(page.get());
    EXPECT_EQ(m.origin(), QPointF(50, 50));
    EXPECT_EQ(m.rotation(), 1);
    EXPECT_EQ(m.width(), 792);
    // The box's lower-left corner is the displayed top-left corner on a quarter turn.
    EXPECT_EQ(m.toPage(QPointF(50, 50)), QPointF(0, 0));
    EXPECT_EQ(m.toPdf(QPointF(0, 0)), QPointF(50, 50));
    // Less the origin the point is (250, 350), which the quarter turn shows at (350, 250).
    EXPECT_EQ(m.toPdf(m.toPage(QPointF(300, 400))), QPointF(300, 400));
}

}  // namespace
