// With VELMORA_DUMP set, the single-page view writes every full image it accepts to
// "gpuview_dump_p<page>.png" in the current directory. The variable is read once per
// process, so this program holds only this test.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PdfGpuView.h"
#include "ViewTestSupport.h"

using namespace viewtest;

TEST(GpuViewDump, AcceptedFullImagesAreWrittenPerPage)
{
    qputenv("VELMORA_DUMP", "");  // set, whatever its value
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    PdfGpuView view;
    ViewLogCapture log;
    view.setPendingPage(3, 100, 100);
    view.showPartial(3, solidImage(20, 20, Qt::blue), 0.2);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()) << "progressive images are not dumped";

    view.setPage(3, solidImage(40, 30, Qt::red), 100, 100);
    view.setPage(3, solidImage(30, 30, Qt::green), 100, 100);  // refused: narrower
    const QImage first(dir.filePath(QStringLiteral("gpuview_dump_p3.png")));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(40, 30));
    EXPECT_TRUE(log.has(QStringLiteral("[dump] saved \"gpuview_dump_p3.png\" w= 40 h= 30")));

    view.setPage(3, solidImage(50, 30, Qt::green), 100, 100);
    const QImage second(dir.filePath(QStringLiteral("gpuview_dump_p3.png")));
    EXPECT_EQ(second.size(), QSize(50, 30)) << "each accepted image overwrites the last";
    EXPECT_EQ(second.pixelColor(0, 0), QColor(Qt::green));

    view.setPage(0, solidImage(10, 10, Qt::red), 100, 100);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("gpuview_dump_p0.png"))));
    QDir::setCurrent(previous);
}
