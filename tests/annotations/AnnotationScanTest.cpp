/*
 * Tests how the annotation manager scans a document for comments: the order of pages, the progress
 * reports, the per-page results, the log lines and cancelling. ScanDoc writes a small PDF to a
 * temporary folder, opens it and hands it to a manager; signal spies then record what scanComments
 * emits. Except in the last test, the scan runs on the test's own thread, so everything has been
 * recorded by the time the call returns. ScanLog replaces the process-wide message handler for as
 * long as it lives.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>

#include "AnnotationManager.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "QtPrinters.h"
#include "TestFiles.h"

namespace {

// A document of pageCount pages with one square on each page listed in annotatedPages.
struct ScanDoc {
    // Members are destroyed in reverse order, so the manager goes before the document it points
    // at, and the folder goes last.
    QTemporaryDir dir;
    PdfDocument doc;
    AnnotationManager manager;

    // The text "on N" lets a test tell which page a record came from. Checks here must be EXPECT:
    // a constructor cannot use the ASSERT macros, which return a value-less result.
    ScanDoc(int pageCount, const QList<int>& annotatedPages)
    {
        PdfBuilder b;
        b.addPages(pageCount, 200, 200);
        for (int p : annotatedPages)
            b.addAnnotation(p, FPDF_ANNOT_SQUARE, QRectF(10, 10, 20, 20),
                            {{"Contents", QStringLiteral("on %1").arg(p)}});
        const QString path = dir.filePath("scan.pdf");
        testfiles::write(path, b.bytes());
        EXPECT_TRUE(doc.open(path));
        manager.setDocument(doc.handle(), path);
    }
};

// Each pair is pages scanned so far, then pages in all.
QList<std::pair<int, int>> progressOf(const QSignalSpy& spy)
{
    QList<std::pair<int, int>> out;
    for (const QList<QVariant>& args : spy)
        out.append({args[0].toInt(), args[1].toInt()});
    return out;
}

QList<int> pagesOf(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out.append(args[0].toInt());
    return out;
}

// After the start page the order alternates one step up, one step down; once one side runs out,
// the other continues alone. From 10 of 12: 10, 11, 9, then 12 does not exist, so 8, 7 and on down
// to 0.
TEST(CommentsScan, OrderMovesOutwardFromTheStartPage)
{
    struct Case { int pageCount; int start; QList<int> order; };
    const Case cases[] = {
        {1, 0, {0}},
        {12, 10, {10, 11, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {6, 2, {2, 3, 1, 4, 0, 5}},
        {5, 99, {4, 3, 2, 1, 0}},   // beyond the last page: the last page
        {5, -3, {0, 1, 2, 3, 4}},   // negative: page 0
        {0, 0, {0}},                // still lists page 0, which gives nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnnotationManager::scanOrder(c.pageCount, c.start), c.order)
            << c.pageCount << " from " << c.start;
}

TEST(CommentsScan, ProgressEveryFifthPageAndAtTheEnd)
{
    using Progress = QList<std::pair<int, int>>;
    struct Case { int pageCount; int start; Progress progress; };
    // Counts are of pages scanned, not page numbers, so the start page does not matter. With 10
    // pages the tenth is both a fifth page and the end, so (10, 10) comes twice; with 12 the end
    // is a report of its own.
    const Case cases[] = {
        {1, 0, {{1, 1}}},
        {10, 3, {{5, 10}, {10, 10}, {10, 10}}},
        {12, 10, {{5, 12}, {10, 12}, {12, 12}}},
        {12, 50, {{5, 12}, {10, 12}, {12, 12}}},
        {3, -1, {{3, 3}}},
    };
    for (const Case& c : cases) {
        ScanDoc d(c.pageCount, {});
        QSignalSpy progress(&d.manager, &AnnotationManager::scanProgress);
        QSignalSpy loaded(&d.manager, &AnnotationManager::pageAnnotsLoaded);
        d.manager.scanComments(c.pageCount, c.start);
        EXPECT_EQ(progressOf(progress), c.progress) << c.pageCount;
        EXPECT_EQ(loaded.count(), 0) << "pages without annotations are not reported";
    }
}

TEST(CommentsScan, ReportsAnnotatedPagesInScanOrderWithTheirRecords)
{
    ScanDoc d(12, {3, 10, 11});
    QSignalSpy loaded(&d.manager, &AnnotationManager::pageAnnotsLoaded);
    d.manager.scanComments(12, 10);
    EXPECT_EQ(pagesOf(loaded), QList<int>({10, 11, 3}));
    // Third emission, second argument: the record list of page 3, reached last on the way down
    // from 10.
    const auto list = loaded[2][1].value<QList<AnnotInfo>>();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].pageIndex, 3);
    EXPECT_EQ(list[0].contents, "on 3");
}

TEST(CommentsScan, WithoutDocumentEmitsNothing)
{
    AnnotationManager manager;
    QSignalSpy progress(&manager, &AnnotationManager::scanProgress);
    manager.scanComments(10, 0);
    EXPECT_EQ(progress.count(), 0);
}

TEST(CommentsScan, ZeroPagesStillEndsWithProgress)
{
    ScanDoc d(1, {0});
    QSignalSpy progress(&d.manager, &AnnotationManager::scanProgress);
    d.manager.scanComments(0, 0);
    EXPECT_EQ(progressOf(progress), (QList<std::pair<int, int>>{{0, 0}}));
}

// Messages logged while the object lives.
class ScanLog
{
public:
    // The handler is a plain function pointer without an object, so the lines are static and must
    // be emptied of an earlier instance's messages.
    ScanLog() { s_lines.clear(); m_previous = qInstallMessageHandler(&ScanLog::handler); }
    ~ScanLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

TEST(CommentsScan, LogsAnnotatedPagesAndTheEnd)
{
    ScanDoc d(12, {3, 10});
    ScanLog log;
    d.manager.scanComments(12, 0);
    // Other messages logged meanwhile are dropped, so the count covers the scan's lines alone.
    const QStringList lines = log.lines().filter("[comments]");
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "[comments] scan page= 3 annots= 1");
    EXPECT_EQ(lines[1], "[comments] scan page= 10 annots= 1");
    // The elapsed time varies, so the line is compared only up to "ms=".
    EXPECT_TRUE(lines[2].startsWith("[comments] scan finished pages= 12 pagesWithAnnots= 2 totalAnnots= 2 ms="))
        << lines[2].toStdString();
}

TEST(CommentsScan, CancelStopsBeforeTheNextPage)
{
    ScanDoc d(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    QSignalSpy progress(&d.manager, &AnnotationManager::scanProgress);
    QSignalSpy loaded(&d.manager, &AnnotationManager::pageAnnotsLoaded);
    // The scan runs on this thread, so the cancel lands in the middle of its first page.
    QObject::connect(&d.manager, &AnnotationManager::pageAnnotsLoaded, &d.manager,
                     [&] { d.manager.cancelScan(); }, Qt::DirectConnection);
    d.manager.scanComments(10, 4);
    EXPECT_EQ(pagesOf(loaded), QList<int>({4}));
    EXPECT_EQ(progress.count(), 0) << "a cancelled scan does not report completion";

    // A cancel made before the scan starts holds too; a new document clears it.
    loaded.clear();
    d.manager.cancelScan();
    d.manager.scanComments(10, 0);
    EXPECT_EQ(loaded.count(), 0);
    // Left connected, the lambda would cancel the last scan at its first page. The spy has its own
    // connection and keeps recording.
    QObject::disconnect(&d.manager, &AnnotationManager::pageAnnotsLoaded, &d.manager, nullptr);
    // The same handle and path are enough to clear the cancel.
    d.manager.setDocument(d.doc.handle(), d.doc.path());
    d.manager.scanComments(10, 0);
    EXPECT_EQ(loaded.count(), 10);
}

TEST(CommentsScan, OnAPoolThreadSignalsArriveQueuedWithTheirLists)
{
    ScanDoc d(7, {2, 5});
    QSignalSpy progress(&d.manager, &AnnotationManager::scanProgress);
    QSignalSpy loaded(&d.manager, &AnnotationManager::pageAnnotsLoaded);
    QList<AnnotInfo> received;
    // Lives on the test's thread, so signals emitted from a pool thread are queued to it.
    QObject receiver;
    QObject::connect(&d.manager, &AnnotationManager::pageAnnotsLoaded, &receiver,
                     [&](int, const QList<AnnotInfo>& list) {
                         EXPECT_EQ(QThread::currentThread(), receiver.thread());
                         received += list;
                     });
    QFuture<void> scan = QtConcurrent::run([&d] { d.manager.scanComments(7, 0); });
    // Waiting runs no event loop here, so queued lists are delivered only by processEvents below.
    scan.waitForFinished();
    QCoreApplication::processEvents();   // deliver the queued signals
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].contents, "on 2");
    EXPECT_EQ(received[1].contents, "on 5");
    EXPECT_EQ(progressOf(progress), (QList<std::pair<int, int>>{{5, 7}, {7, 7}}));
}

}  // namespace
