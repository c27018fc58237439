/*
 * Searches small generated PDFs and checks which signals TextSearch sends, in what order and with
 * what contents. The fixture writes each PDF into a temporary folder and opens it, and Spies must
 * be attached before the search begins so that it records every signal. The search runs as a task
 * on another thread and its results come back through this thread's event queue, so a test has to
 * wait or process events before it counts. The later tests hold PdfiumLocker to stall the task at
 * a known point while they cancel, replace or clear the search.
 */
#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "TextSearch.h"

namespace {

class TextSearchTest : public ::testing::Test
{
protected:
    // The running number gives each document its own file, so two can be open in one test. A
    // failed open is reported but still returns the object, closed.
    std::unique_ptr<PdfDocument> open(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("doc%1.pdf").arg(m_files++));
        testfiles::write(path, bytes);
        auto doc = std::make_unique<PdfDocument>();
        EXPECT_TRUE(doc->open(path));
        return doc;
    }

    // Every signal of one search, collected on the GUI thread.
    struct Spies
    {
        explicit Spies(TextSearch& s)
            : found(&s, &TextSearch::found), progress(&s, &TextSearch::progress),
              complete(&s, &TextSearch::searchComplete)
        {
        }
        // QSignalSpy::wait() sees only signals that arrive after it is called. Without the count
        // check, a completion already recorded would cost the full 20 seconds and then return
        // false.
        bool waitComplete() { return complete.count() > 0 || complete.wait(20000); }
        // Requires i to be below found.count(), so tests check the count before they read hits.
        SearchResult hit(int i) const { return found.at(i).at(0).value<SearchResult>(); }
        QSignalSpy found, progress, complete;
    };

    QTemporaryDir m_dir;
    int m_files = 0;
};

TEST_F(TextSearchTest, HitsInPageOrderWithDisplayedRectanglesAndTrimmedContext)
{
    // The word starts at index 26, after 25 letters and a blank. Both sides are longer than the
    // context window, so the excerpt has to be cut at both ends.
    const QString longLine = QString(25, QLatin1Char('a')) + QStringLiteral(" needle ") +
                             QString(39, QLatin1Char('b'));
    PdfBuilder b;
    b.addPage(612, 792);
    b.addText(0, 72, 700, QStringLiteral("Hello needle world"));
    b.addPage(612, 792, 90);
    b.addText(1, 100, 500, QStringLiteral("needle"));
    b.addPage(612, 792);
    // A page without a match adds no hit but still has to add one progress step.
    b.addText(2, 72, 700, QStringLiteral("nothing to find here"));
    b.addPage(612, 792);
    b.addText(3, 72, 700, longLine);
    b.addText(3, 72, 400, QStringLiteral("needle"));
    auto doc = open(b.bytes());

    TextSearch search;
    Spies spies(search);
    search.search(doc.get(), QStringLiteral("needle"), Qt::CaseInsensitive);
    ASSERT_TRUE(spies.waitComplete());

    // One hit on each of the first two pages, none on the third and two on the fourth. The
    // assertion also guards the indexed reads below.
    ASSERT_EQ(spies.found.count(), 4);
    EXPECT_EQ(spies.complete.at(0).at(0).toInt(), 4);
    QList<int> pages;
    for (int i = 0; i < 4; ++i)
        pages << spies.hit(i).pageIndex;
    EXPECT_EQ(pages, (QList<int>{0, 1, 3, 3}));

    ASSERT_EQ(spies.progress.count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spies.progress.at(i).at(0).toInt(), i + 1);
        EXPECT_EQ(spies.progress.at(i).at(1).toInt(), 4);
    }

    // Upright page: "needle" in 12 pt Helvetica after "Hello " (about 30.7 pt), baseline
    // 700 pt from the bottom, so about 83 to 92 pt from the top.
    const QRectF upright = spies.hit(0).rect;
    // 72 + 30.7 gives the left edge of 102.7, and the word's width of about 36 pt puts the right
    // edge near 138.7.
    EXPECT_NEAR(upright.left(), 102.7, 2.5) << qtDebugString(upright);
    EXPECT_NEAR(upright.right(), 138.7, 3.0) << qtDebugString(upright);
    EXPECT_GT(upright.top(), 78);
    EXPECT_LT(upright.bottom(), 95);
    EXPECT_GT(upright.width(), upright.height());

    // Quarter turn: x comes from the PDF y coordinate, y from the PDF x coordinate, and
    // the word runs downwards.
    const QRectF turned = spies.hit(1).rect;
    // The baseline at y 500 becomes the left edge. The word starts at x 100, which becomes the
    // top, and its 36 pt of width end at 136 as the bottom.
    EXPECT_NEAR(turned.left(), 500, 3.0) << qtDebugString(turned);
    EXPECT_LT(turned.right(), 512);
    EXPECT_NEAR(turned.top(), 100, 2.5);
    EXPECT_NEAR(turned.bottom(), 136, 3.0);
    EXPECT_GT(turned.height(), turned.width());

    // Context: from 20 characters before the hit (or the page's start) for the hit's
    // length plus 40, trimmed.
    EXPECT_EQ(spies.hit(0).context, QStringLiteral("Hello needle world"));
    EXPECT_EQ(spies.hit(1).context, QStringLiteral("needle"));
    // The window starts at 26 - 20 = 6 and covers 6 + 40 = 46 characters, so it ends at index 51,
    // inside the run of b's.
    EXPECT_EQ(spies.hit(2).context, longLine.mid(26 - 20, 6 + 40).trimmed());
}

TEST_F(TextSearchTest, StopsAtTwoThousandHitsWithinThePage)
{
    PdfBuilder b;
    b.addPages(10, 612, 792);
    // 50 lines of 50 words put 2500 matches on the first page, more than the limit, so the search
    // has to stop in the middle of a page. The baselines run from 770 down to 84 and stay on the
    // sheet.
    const QString line = QStringLiteral("ab ").repeated(50);
    for (int i = 0; i < 50; ++i)
        b.addText(0, 20, 770 - i * 14, line, 4);
    // Matches on the later pages make an overrun visible, because a search that went on would
    // report further progress.
    for (int p = 1; p < 10; ++p)
        b.addText(p, 20, 700, QStringLiteral("ab ab ab"));
    auto doc = open(b.bytes());

    TextSearch search;
    Spies spies(search);
    search.search(doc.get(), QStringLiteral("ab"), Qt::CaseInsensitive);
    ASSERT_TRUE(spies.waitComplete());
    EXPECT_EQ(spies.found.count(), TextSearch::MaxHits);
    ASSERT_EQ(spies.progress.count(), 1);
    // The page on which the limit is reached still counts as done, so progress reads 1 of 10 and
    // nothing follows.
    EXPECT_EQ(spies.progress.at(0), (QList<QVariant>{1, 10}));
    EXPECT_EQ(spies.complete.at(0).at(0).toInt(), TextSearch::MaxHits);
    EXPECT_EQ(spies.hit(TextSearch::MaxHits - 1).pageIndex, 0);
}

TEST_F(TextSearchTest, MatchCaseTable)
{
    PdfBuilder b;
    b.addPage(612, 792);
    b.addText(0, 72, 700, QStringLiteral("Needle NEEDLE needle"));
    auto doc = open(b.bytes());

    struct Case { QString query; Qt::CaseSensitivity cs; int hits; };
    // The "E n" query matches just once, across the gap between the second and third word, so it
    // fails if blanks are trimmed or the query is split.
    const Case cases[] = {
        {QStringLiteral("Needle"), Qt::CaseSensitive, 1},
        {QStringLiteral("Needle"), Qt::CaseInsensitive, 3},
        {QStringLiteral("NEEDLE"), Qt::CaseSensitive, 1},
        {QStringLiteral("neeDLE"), Qt::CaseSensitive, 0},
        {QStringLiteral("E n"), Qt::CaseSensitive, 1},   // blanks are searched as given
    };
    for (const Case& c : cases) {
        TextSearch search;
        Spies spies(search);
        search.search(doc.get(), c.query, c.cs);
        ASSERT_TRUE(spies.waitComplete()) << c.query.toStdString();
        EXPECT_EQ(spies.found.count(), c.hits) << c.query.toStdString() << " cs=" << c.cs;
        EXPECT_EQ(spies.complete.at(0).at(0).toInt(), c.hits);
    }
}

TEST_F(TextSearchTest, NothingAtAllWithoutDocumentOrQuery)
{
    auto doc = open(PdfBuilder::textDocument(2, QStringLiteral("needle")));
    PdfDocument closed;

    TextSearch search;
    Spies spies(search);
    // A null document, one that was never opened and an empty query each end without any signal,
    // not even a completion. Cancelling afterwards must stay silent too.
    search.search(nullptr, QStringLiteral("needle"), Qt::CaseInsensitive);
    search.search(&closed, QStringLiteral("needle"), Qt::CaseInsensitive);
    search.search(doc.get(), QString(), Qt::CaseInsensitive);
    search.cancel();
    // Counting zero proves something only after any task has ended and its queued signals have
    // been delivered.
    TaskPool::instance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(spies.found.count() + spies.progress.count() + spies.complete.count(), 0);
}

TEST_F(TextSearchTest, DocumentWithoutPagesCompletesWithNothing)
{
    // An open document with no pages differs from a closed one: the search does complete, with a
    // total of 0 and no progress.
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({});
    auto doc = open(raw.build(catalog));
    ASSERT_EQ(doc->pageCount(), 0);

    TextSearch search;
    Spies spies(search);
    search.search(doc.get(), QStringLiteral("x"), Qt::CaseInsensitive);
    ASSERT_TRUE(spies.waitComplete());
    EXPECT_EQ(spies.complete.at(0).at(0).toInt(), 0);
    EXPECT_EQ(spies.progress.count(), 0);
}

TEST_F(TextSearchTest, CancelStopsWithinThePageAndStillCompletes)
{
    auto doc = open(PdfBuilder::textDocument(200, QStringLiteral("a needle on every page")));
    TextSearch search;
    Spies spies(search);
    {
        // The task cannot finish its first page while the test holds the mutex.
        PdfiumLocker lock;
        search.search(doc.get(), QStringLiteral("needle"), Qt::CaseInsensitive);
        // Cancelling ends the search early but keeps its completion signal, so a listener still
        // learns that it is over.
        search.cancel();
    }
    ASSERT_TRUE(spies.waitComplete());
    // It either stopped before its first page or finished the one it was waiting for.
    EXPECT_LE(spies.progress.count(), 1);
    // The reported total must agree with the hits delivered, even for a search cut short.
    EXPECT_EQ(spies.complete.at(0).at(0).toInt(), spies.found.count());
    EXPECT_LE(spies.found.count(), 1);
}

TEST_F(TextSearchTest, NewSearchHearsNothingOfTheOldOne)
{
    auto older = open(PdfBuilder::textDocument(200, QStringLiteral("alpha alpha")));
    auto newer = open(PdfBuilder::textDocument(3, QStringLiteral("beta")));

    TextSearch search;
    // Lets the test know, on the task's own thread, that the old search has sent a hit.
    QSemaphore oldHitSent;
    QObject::connect(&search, &TextSearch::taskFound, &search, [&] { oldHitSent.release(); },
            Qt::DirectConnection);
    Spies spies(search);

    search.search(older.get(), QStringLiteral("alpha"), Qt::CaseInsensitive);
    oldHitSent.acquire();   // at least one old hit now waits in this thread's queue
    {
        // With the lock held, the old task cannot run on to its end before the new search has
        // taken its place.
        PdfiumLocker lock;   // freezes the old task between pages
        search.cancel();
        search.search(newer.get(), QStringLiteral("beta"), Qt::CaseInsensitive);
    }
    ASSERT_TRUE(spies.waitComplete());
    // Waits for the old task to end, then delivers whatever it had queued. A stale signal would
    // therefore arrive before the counts are read.
    search.cancelAndWait(older.get());
    QCoreApplication::processEvents();

    EXPECT_EQ(spies.found.count(), 3);
    for (int i = 0; i < spies.found.count(); ++i)
        EXPECT_TRUE(spies.hit(i).context.endsWith(QStringLiteral("beta"))) << i;
    // The second argument is the page total: 3 for the new document, while a leaked signal of the
    // old one would carry 200.
    for (const QList<QVariant>& p : spies.progress)
        EXPECT_EQ(p.at(1).toInt(), 3);
    // The cancelled search must not complete as well, or a listener would take its total for that
    // of the new one.
    ASSERT_EQ(spies.complete.count(), 1);
    EXPECT_EQ(spies.complete.at(0).at(0).toInt(), 3);
}

TEST_F(TextSearchTest, ClearDropsEverythingOfTheCurrentSearch)
{
    auto doc = open(PdfBuilder::textDocument(100, QStringLiteral("needle")));
    TextSearch search;
    Spies spies(search);
    {
        PdfiumLocker lock;
        search.search(doc.get(), QStringLiteral("needle"), Qt::CaseInsensitive);
        // Clearing goes further than cancelling, since it suppresses the completion signal too.
        search.clear();
    }
    search.cancelAndWait(doc.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(spies.found.count() + spies.progress.count() + spies.complete.count(), 0);
}

TEST_F(TextSearchTest, ClosingTheDocumentDuringASearchIsSafe)
{
    auto doc = open(PdfBuilder::textDocument(150, QStringLiteral("needle")));
    TextSearch search;
    Spies spies(search);
    search.search(doc.get(), QStringLiteral("needle"), Qt::CaseInsensitive);
    // The first progress signal shows that the task is in the middle of the document, which is the
    // state this test needs.
    ASSERT_TRUE(spies.progress.wait(20000));
    // This has to come before close(), because the task reads the document until the call returns.
    search.cancelAndWait(doc.get());
    doc->close();
    doc.reset();
    QCoreApplication::processEvents();
    const int seen = spies.progress.count();
    QCoreApplication::processEvents();
    EXPECT_EQ(spies.progress.count(), seen);
    EXPECT_LT(seen, 150);
    // The cancelled search may have recorded a completion, and waitComplete() would return at once
    // on finding it.
    spies.complete.clear();

    // The same object searches the next document normally.
    auto next = open(PdfBuilder::textDocument(2, QStringLiteral("needle")));
    search.search(next.get(), QStringLiteral("needle"), Qt::CaseInsensitive);
    ASSERT_TRUE(spies.waitComplete());
    EXPECT_EQ(spies.complete.at(0).at(0).toInt(), 2);
}

TEST_F(TextSearchTest, DestroyingTheSearchWaitsForItsTask)
{
    auto doc = open(PdfBuilder::textDocument(150, QStringLiteral("needle")));
    auto search = std::make_unique<TextSearch>();
    QSignalSpy progress(search.get(), &TextSearch::progress);
    search->search(doc.get(), QStringLiteral("needle"), Qt::CaseInsensitive);
    ASSERT_TRUE(progress.wait(20000));
    search.reset();   // returns only once the task has stopped using the document
    // Closing is allowed here because the search, and with it the task, has already gone. The
    // events processed next must not reach the destroyed object.
    doc->close();
    QCoreApplication::processEvents();
}

}  // namespace
