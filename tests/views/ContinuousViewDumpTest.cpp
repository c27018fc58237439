// With VELMORA_DUMP set, the continuous view writes every page image it accepts to
// "contview_dump_p<page>.png" in the current directory. The variable is read once per
// process, so this test shares its program only with the other dump test.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ContinuousViewFixture.h"
#include "ViewTestSupport.h"

using namespace conttest;

TEST_F(ContinuousFixture, DumpWritesEveryAcceptedImage)
{
    qputenv("VELMORA_DUMP", "1");
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(out.path()));

    open(PdfBuilder::pagesOfSize(6, 400, 100));
    show(500, 300);
    for (int p = 0; p < 6; ++p)
        renderer.insertIntoCache(p, viewtest::solidImage(40, 10, Qt::red));
    viewtest::ViewLogCapture log;
    bind();   // page 1 and its neighbours, from the memory cache

    for (const int p : {0, 1, 2}) {
        const QImage dumped(out.filePath(QStringLiteral("contview_dump_p%1.png").arg(p)));
        EXPECT_EQ(dumped.size(), QSize(40, 10)) << p;
    }
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("contview_dump_p3.png"))));
    EXPECT_TRUE(log.has(QStringLiteral("[dump] saved \"contview_dump_p1.png\" w= 40 h= 10")));
    QDir::setCurrent(previous);
}
