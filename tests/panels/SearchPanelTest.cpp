/*
 * Exercises SearchPanel from both sides: results and progress are pushed in through its methods,
 * while typing, clicks and keys go through its child widgets. The fixture finds those widgets by
 * type and attaches spies to the three signals. The panel does no searching here; it emits the
 * query, and the tests supply the hits by hand. Adding results, showing progress and clearing
 * share one status label, so the last call decides its text.
 */
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "SearchPanel.h"

namespace {

// The widgets are looked up by type alone, so each pointer is the first match in the panel; a
// second label or button added to the panel could change which one is tested. The panel is
// declared first because the pointers and spies are initialised from it.
class SearchPanelTest : public ::testing::Test
{
protected:
    SearchPanelTest()
        : query(panel.findChild<QLineEdit*>()), button(panel.findChild<QPushButton*>()),
          list(panel.findChild<QListWidget*>()), status(panel.findChild<QLabel*>()),
          requested(&panel, &SearchPanel::searchRequested),
          selected(&panel, &SearchPanel::resultSelected),
          cleared(&panel, &SearchPanel::searchCleared)
    {
    }

    static SearchResult hit(int page, const QRectF& rect, const QString& context)
    {
        SearchResult r;
        r.pageIndex = page;
        r.rect = rect;
        r.context = context;
        return r;
    }

    SearchPanel panel;
    QLineEdit* query;
    QPushButton* button;
    QListWidget* list;
    QLabel* status;
    QSignalSpy requested, selected, cleared;
};

TEST_F(SearchPanelTest, RowsShowPageAndSixtyCharactersOfContext)
{
    EXPECT_EQ(query->placeholderText(), QStringLiteral("Search text… (Ctrl+F)"));
    EXPECT_EQ(button->text(), QStringLiteral("Search"));
    EXPECT_TRUE(list->alternatingRowColors());

    // Eleven characters including the line break plus 64 make 75, so the cut at 60 keeps the first
    // eleven and 49 of the x characters.
    const QString context = QStringLiteral("first line\n") + QString(64, QLatin1Char('x'));   // 75
    panel.addResult(hit(2, QRectF(10, 20, 30, 8), context));
    panel.addResult(hit(0, QRectF(1, 2, 3, 4), QStringLiteral("short")));
    EXPECT_EQ(status->text(), QStringLiteral("2 result(s)"));
    panel.setSearchProgress(3, 10);
    EXPECT_EQ(status->text(), QStringLiteral("Scanning… 3 / 10"));

    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Page 3: ") + context.left(60));
    // 256 is the value of Qt::UserRole and holds the page counted from zero, while the row text
    // counts from one. 257 holds the rectangle of the hit.
    EXPECT_EQ(list->item(0)->data(256).toInt(), 2);
    EXPECT_EQ(list->item(0)->data(257).toRectF(), QRectF(10, 20, 30, 8));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Page 1: short"));   // arrival order

    panel.clearResults();
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(status->text().isEmpty());
    // The count starts again at one after clearing, so it follows the rows in the list and not the
    // hits ever added.
    panel.addResult(hit(0, QRectF(), QStringLiteral("again")));
    EXPECT_EQ(status->text(), QStringLiteral("1 result(s)"));
}

// The query must arrive with its outer and inner spaces untouched. The button, the Return key and
// the button with an empty field give one request each, hence three.
TEST_F(SearchPanelTest, SearchSendsTheQueryAsTypedAfterEmptyingTheList)
{
    panel.addResult(hit(0, QRectF(), QStringLiteral("old")));
    query->setText(QStringLiteral("  two words "));
    button->click();
    EXPECT_EQ(list->count(), 0);
    QTest::keyClick(query, Qt::Key_Return);
    query->clear();
    button->click();   // empty: the tab still asks; the main window starts nothing
    ASSERT_EQ(requested.count(), 3);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("  two words "));
    EXPECT_EQ(requested.at(1).at(0).toString(), QStringLiteral("  two words "));
    EXPECT_EQ(requested.at(2).at(0).toString(), QString());
}

TEST_F(SearchPanelTest, ClickingARowSelectsItsHitButKeysDoNot)
{
    // The click is sent to a row's real position, so the panel needs a size and must be shown for
    // the rows to be laid out. Mouse events go to the viewport, the widget that visualItemRect()
    // measures in.
    panel.resize(300, 400);
    panel.show();
    panel.addResult(hit(4, QRectF(5, 6, 7, 8), QStringLiteral("one")));
    panel.addResult(hit(6, QRectF(1, 1, 1, 1), QStringLiteral("two")));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 4);
    EXPECT_EQ(selected.at(0).at(1).toRectF(), QRectF(5, 6, 7, 8));

    // The Down key moves the current row from 0 to 1, yet the signal count stays at one: selection
    // is reported for mouse clicks and not for a change of the current row.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(selected.count(), 1);
}

TEST_F(SearchPanelTest, EmptyingTheQueryClearsOnce)
{
    query->setText(QStringLiteral("needle"));
    panel.addResult(hit(0, QRectF(), QStringLiteral("needle")));
    panel.setSearchProgress(1, 1);
    query->clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(status->text().isEmpty());

    // Going from empty to filled text is no clearing, so the count stays at one. focusQuery()
    // selects the existing text so that typing replaces it.
    query->setText(QStringLiteral("ab"));
    panel.focusQuery();
    EXPECT_EQ(query->selectedText(), QStringLiteral("ab"));
    EXPECT_EQ(cleared.count(), 1);
}

}  // namespace
