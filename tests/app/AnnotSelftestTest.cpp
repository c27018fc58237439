// The built program's --annot-selftest mode, run as a user would; its PDF is read back with
// PDFium and qpdf --check, its PNG by pixel.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PdfOracle.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace {

// Gives -1 when the file or its first page cannot be opened, which keeps a failure apart from a
// page with no annotations. The handles are destroyed in reverse order: page, document, lock and
// last the library.
int pdfiumAnnotationCount(const QString& path)
{
    PdfiumLibraryScope library;
    PdfiumLocker lock;
    pdfium::ScopedDocument doc(FPDF_LoadDocument(path.toUtf8().constData(), nullptr));
    if (!doc)
        return -1;
    pdfium::ScopedPage page(FPDF_LoadPage(doc.get(), 0));
    return page ? FPDFPage_GetAnnotCount(page.get()) : -1;
}

// The limits leave room for slightly blended edge pixels: (230, 40, 40) counts as red, while red
// mixed half with white, (255, 128, 128), does not.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

}  // namespace

TEST(AnnotSelftest, PassesAndLeavesACheckedPdfAndItsPicture)
{
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_LOG", dir.filePath("log.txt"));
    p.setProcessEnvironment(env);
    p.start(VELMORA_BINARY, {"--annot-selftest", dir.path()});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();

    const QString pdf = dir.filePath("annot_selftest.pdf");
    const QStringList lines = out.split(QLatin1Char('\n'));
    const QStringList added = {"added Line", "added Arrow", "added Rectangle", "added Ellipse", "added Cloud"};
    // Fatal, because lines[5] below would be out of range on shorter output.
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 5), added);
    EXPECT_EQ(lines[5], QStringLiteral("saved: ") + pdf);

    // Counted by PDFium from the saved file, independently of the program. The same number must
    // then appear in the program's own two messages.
    const int found = pdfiumAnnotationCount(pdf);
    EXPECT_GE(found, 6);
    EXPECT_TRUE(lines.contains(QStringLiteral("reopened, annotations found = %1").arg(found))) << out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("SELFTEST PASS (expected>=6, got %1)").arg(found))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("rendered PNG: ") + dir.filePath("annot_selftest.png") + " ok=1"));
    EXPECT_TRUE(pdforacle::qpdfCheck(pdf));

    // The rectangle runs from (300, 60) to (500, 160) points on the displayed page, drawn
    // two pixels per point: its left edge is near x = 600 and its top near y = 120.
    const QImage png(dir.filePath("annot_selftest.png"));
    // The page of 612 x 792 points at two pixels per point. It is fatal because the pixel reads
    // below rely on this size.
    ASSERT_EQ(png.size(), QSize(1224, 1584));
    // Searches a square of 9 x 9 pixels, so the stroke's width and rounding do not decide the
    // result.
    const auto redNear = [&](int x, int y) {
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -4; dy <= 4; ++dy)
                if (isRed(png.pixel(x + dx, y + dy)))
                    return true;
        return false;
    };
    // The middle of the left edge: x = 300 * 2 and y = 110 * 2, halfway between 60 and 160. The
    // next two points are the middle of the top edge and of the right edge.
    EXPECT_TRUE(redNear(600, 220));
    EXPECT_TRUE(redNear(800, 120));
    EXPECT_TRUE(redNear(1000, 220));
    EXPECT_FALSE(redNear(800, 220));   // inside: not filled
    EXPECT_FALSE(redNear(800, 1400));  // the page's empty lower part
}

TEST(AnnotSelftest, AFolderThatCannotTakeThePdfFailsWithoutClaimingASave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("occupied/annot_selftest.pdf"));   // a folder where the file goes
    // Two ways for a save to fail: the parent folders do not exist, or the file's own name is
    // taken by a folder. Both must end with exit code 1 and name the full path that was tried.
    for (const QString& target : {dir.filePath("missing/deeper"), dir.filePath("occupied")}) {
        QProcess p;
        p.start(VELMORA_BINARY, {"--annot-selftest", target});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("saved: "))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("save failed: ") + target + "/annot_selftest.pdf"))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("SELFTEST FAIL (expected>=6, got 0)"))) << out.toStdString();
    }
}
