// The status texts a reader is meant to read: notices that page texts must not replace,
// the Search tab's last word on a search, and the find bar's query, counter and F3 after
// a pick in the Search tab.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "DocumentWrite.h"
#include "FindBar.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "SearchPanel.h"
#include "ThumbnailPanel.h"
#include "PdfRenderer.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

QTimer* noticeTimer(MainWindow& w)
{
    return w.findChild<QTimer*>(QStringLiteral("noticeTimer"));
}

// Lets the notice's time run out now.
void endNotice(MainWindow& w)
{
    noticeTimer(w)->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !noticeTimer(w)->isActive(); }, kWaitMs));
}

QString message(MainWindow& w)
{
    return w.statusBar()->currentMessage();
}

// The Search tab's query line, list and status line.
struct SearchTab {
    QLineEdit* query = nullptr;
    QListWidget* results = nullptr;
    QLabel* status = nullptr;

    explicit SearchTab(MainWindow& w)
    {
        auto* panel = w.sidePanelWidget()->findChild<SearchPanel*>();
        query = panel->findChild<QLineEdit*>();
        results = panel->findChild<QListWidget*>();
        status = panel->findChild<QLabel*>();
    }

    void search(const QString& text)
    {
        query->setText(text);
        emit query->returnPressed();
    }
};

QString counterText(FindBar* bar)
{
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->text().contains(QLatin1String(" / ")))
            return label->text();
    return QString();
}

}  // namespace

TEST(WindowStatusTexts, SavedAsStaysForItsTimeThenThePageReturns)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("three.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    f.dialogs().saveAnswers << QDir(f.dir()).filePath(QStringLiteral("copy.pdf"));
    f.log.clear();
    w.onSaveAsFile();
    ASSERT_EQ(message(w), QStringLiteral("Saved as: copy.pdf"));

    // The reopened file's page arrives: its page text waits.
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_EQ(message(w), QStringLiteral("Saved as: copy.pdf"));
    EXPECT_EQ(noticeTimer(w)->interval(), 4000);
    endNotice(w);
    EXPECT_EQ(message(w), QStringLiteral("Page 1 / 3"));

    // Another message than a page text replaces a notice at once.
    w.onSaveAsFile();   // no answer left: cancelled, nothing shown
    w.onTabChanged(0);
    EXPECT_FALSE(noticeTimer(w)->isActive());
}

TEST(WindowStatusTexts, SavedStaysForItsTimeThenThePageReturns)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("two.pdf"), PdfBuilder::textDocument(2)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    f.log.clear();
    w.onSaveFile();
    ASSERT_EQ(message(w), QStringLiteral("Saved: two.pdf"));

    // The page of the reopened file arrives: its text waits for the notice's 3 seconds.
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_EQ(message(w), QStringLiteral("Saved: two.pdf"));
    EXPECT_EQ(noticeTimer(w)->interval(), 3000);
    endNotice(w);
    EXPECT_EQ(message(w), QStringLiteral("Page 1 / 2"));
}

// Another tab's page operation lands right after a save (it waited for the save to end):
// its news does not cut the current tab's notice short.
TEST(WindowStatusTexts, AnotherTabsEditLeavesTheSavedNoticeItsTime)
{
    WindowFixture f;
    DocTab* other = f.openAndWait(f.writePdf(QStringLiteral("eight.pdf"), PdfBuilder::textDocument(8)));
    ASSERT_NE(other, nullptr);
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("two.pdf"), PdfBuilder::textDocument(2)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    w.onSaveFile();
    ASSERT_EQ(message(w), QStringLiteral("Saved: two.pdf"));

    w.adoptEditedFile(other, f.writePdf(QStringLiteral("edited.pdf"), PdfBuilder::textDocument(8)));
    EXPECT_TRUE(reloadsDone(f.window()));
    ASSERT_TRUE(other->modified);
    EXPECT_EQ(message(w), QStringLiteral("Saved: two.pdf"));
    EXPECT_TRUE(noticeTimer(w)->isActive());
    EXPECT_EQ(noticeTimer(w)->interval(), 3000);
    // The other tab's page, rendered in the background, says nothing either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other->renderer->cachedImage(0).isNull(); }, kWaitMs));
    EXPECT_EQ(message(w), QStringLiteral("Saved: two.pdf"));
    endNotice(w);
    EXPECT_EQ(message(w), QStringLiteral("Page 1 / 2"));

    // With no notice up, the edit is said, as it is on the current tab.
    w.adoptEditedFile(other, f.writePdf(QStringLiteral("edited2.pdf"), PdfBuilder::textDocument(8)));
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_EQ(message(w), QStringLiteral("Edited — press Ctrl+S to save (or Save As)"));
}

TEST(WindowStatusTexts, SearchWrapMessagesOutliveThePageChangeTheyCause)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("four.pdf"), PdfBuilder::textDocument(4)));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    SearchTab(w).search(QStringLiteral("Page"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.currentSearchHit() == 0 && w.searchHits().size() == 4; }, kWaitMs));

    w.findPrev();
    EXPECT_EQ(tab->currentPage, 3);
    EXPECT_EQ(message(w), QStringLiteral("Reached beginning of document, continued from end"));
    ASSERT_TRUE(f.waitForPage(3));
    EXPECT_EQ(message(w), QStringLiteral("Reached beginning of document, continued from end"));
    endNotice(w);
    EXPECT_EQ(message(w), QStringLiteral("Page 4 / 4"));

    w.findNext();
    EXPECT_EQ(tab->currentPage, 0);
    EXPECT_EQ(message(w), QStringLiteral("Reached end of document, continued from top"));
}

TEST(WindowStatusTexts, SearchTabEndsWithTheCountAndTheFindBarCountsItsOwnQuery)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("six.pdf"), PdfBuilder::textDocument(6)));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    FindBar* bar = w.findBarWidget();
    QLineEdit* barQuery = bar->findChild<QLineEdit*>();
    barQuery->setText(QStringLiteral("nothing like this"));

    SearchTab search(w);
    search.search(QStringLiteral("Page"));
    EXPECT_EQ(barQuery->text(), QStringLiteral("Page")) << "the bar shows the query it counts";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.currentSearchHit() == 0; }, kWaitMs));
    EXPECT_EQ(search.status->text(), QStringLiteral("6 result(s)"));
    EXPECT_EQ(counterText(bar), QStringLiteral("1 / 6"));

    search.search(QStringLiteral("absent"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.status->text() == QStringLiteral("0 result(s)"); }, kWaitMs));

    // A pick in the Search tab, then F3: the hit after the picked one.
    search.search(QStringLiteral("Page"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.currentSearchHit() == 0; }, kWaitMs));
    ASSERT_EQ(search.results->count(), 6);
    emit search.results->itemClicked(search.results->item(3));
    EXPECT_EQ(tab->currentPage, 3);
    EXPECT_EQ(w.currentSearchHit(), -1);   // drawn, none marked; F3 goes on from it
    ASSERT_FALSE(bar->isVisible());
    w.onFindNextShortcut();
    EXPECT_EQ(tab->currentPage, 4);
    EXPECT_EQ(counterText(bar), QStringLiteral("5 / 6"));
    // With the bar open F3 goes on through the bar.
    w.onFindNextShortcut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->currentPage == 5; }, kWaitMs));
}

// An operation's progress leaves the status bar when the operation ends, also when it
// fails and a box says why: nothing goes on saying "Reordering pages…" or "0 %".
TEST(WindowStatusTexts, AnOperationsProgressGoesWhenItEnds)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("four.pdf"), PdfBuilder::textDocument(4)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    // The unsaved changes each operation writes first cannot be written: each one fails
    // there, after its progress was shown.
    w.setDocumentWriter([](const DocumentWrite&, QString* error) {
        *error = QStringLiteral("No space left on device");
        return false;
    });
    const QString out = QDir(f.dir()).filePath(QStringLiteral("out.pdf"));
    const struct Case {
        const char* name;
        std::function<void()> start;
        QString progress;
    } cases[] = {
        {"reorder", [&] { w.onPagesReordered({3, 2, 1, 0}); }, QStringLiteral("Reordering pages…")},
        {"page extraction",
         [&] {
             f.dialogs().saveAnswers << out;
             choosePageMenuEntry(f, 0, QStringLiteral("Extract to New File…"));
         },
         QStringLiteral("Extracting the page…")},
        {"pages extraction",
         [&] {
             f.dialogs().saveAnswers << out;
             w.onExtractPagesRequested({0, 1});
         },
         QStringLiteral("Extracting pages…")},
        {"Extract All", [&] { w.onExtractAll(); }, QStringLiteral("Extracting all pages…")},
        {"Save As",
         [&] {
             f.dialogs().saveAnswers << out;
             w.onSaveAsFile();
         },
         QStringLiteral("Saving…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(addSquareAnnotation(tab, 0));
        tab->modified = true;
        const qsizetype warned = f.dialogs().warnings.size();
        c.start();
        ASSERT_TRUE(waitForIdleTabs(f));
        ASSERT_EQ(f.dialogs().warnings.size(), warned + 1) << "the failure is said";
        const QString shown = message(w);
        EXPECT_FALSE(shown == c.progress || shown.startsWith(c.progress + QLatin1Char(' ')) ||
                     shown.startsWith(QStringLiteral("Writing the unsaved changes")))
            << shown.toStdString();
    }
    w.setDocumentWriter({});
}
