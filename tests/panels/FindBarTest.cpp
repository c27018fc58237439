/*
 * Drives a find bar on its own, with no document or main window: the tests type, click and press
 * keys, then play the search's part by calling onFound, onSearchComplete and setTotal. What the
 * bar asks for is read from signal spies, and what it shows from its counter text and the red
 * border of its query field. Most tests end the typing pause by emitting the timer's timeout
 * themselves, so they need not wait for it. Hits have to be reported before Return or the buttons
 * can step, because without hits Return searches and the buttons do nothing.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "FindBar.h"
#include "QtPrinters.h"

namespace {

// Holds a fresh bar for each test, with pointers to its inner widgets and spies on four of its
// signals.
class FindBarTest : public ::testing::Test
{
protected:
    // The children are looked up by type alone, so a second label, check box or timer inside the
    // bar could make these pointers name the wrong one.
    FindBarTest()
        : query(bar.findChild<QLineEdit*>()), counter(bar.findChild<QLabel*>()),
          matchCase(bar.findChild<QCheckBox*>()), timer(bar.findChild<QTimer*>()),
          requested(&bar, &FindBar::searchRequested), next(&bar, &FindBar::navigateNext),
          prev(&bar, &FindBar::navigatePrev), cleared(&bar, &FindBar::clearSearchHighlights)
    {
    }

    // Buttons are told apart by their exact tool tip; a changed tip gives null, which the callers
    // that click at once do not check.
    QPushButton* button(const QString& toolTip) const
    {
        for (QPushButton* b : bar.findChildren<QPushButton*>())
            if (b->toolTip() == toolTip)
                return b;
        return nullptr;
    }
    // Compares the whole style sheet, so any other wording of the same border reads as not red.
    bool redBorder() const { return query->styleSheet() == QStringLiteral("border: 1px solid red;"); }
    // The typing pause has run out.
    void firePause() { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

    // Declared first because members are initialised in this order: the pointers and spies below
    // are taken from a bar that already exists, and are destroyed before it.
    FindBar bar;
    QLineEdit* query;
    QLabel* counter;
    QCheckBox* matchCase;
    QTimer* timer;
    QSignalSpy requested, next, prev, cleared;
};

TEST_F(FindBarTest, BuildsItsWidgetsHidden)
{
    EXPECT_EQ(bar.objectName(), QStringLiteral("findBar"));
    EXPECT_TRUE(bar.autoFillBackground());
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(query->placeholderText(), QStringLiteral("Find in document…"));
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));
    EXPECT_EQ(matchCase->text(), QStringLiteral("Aa"));
    for (const char* tip : {"Previous match (Shift+Enter)", "Next match (Enter)", "Close (Esc)"})
        EXPECT_NE(button(QString::fromUtf8(tip)), nullptr) << tip;
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 300);
}

TEST_F(FindBarTest, AsksForOneSearchAfterTheTypingPause)
{
    bar.show();
    QTest::keyClicks(query, QStringLiteral("ab"));
    EXPECT_TRUE(timer->isActive());
    // The second burst comes while the pause is still running; both bursts together must lead to a
    // single request.
    QTest::keyClicks(query, QStringLiteral("c "));
    EXPECT_EQ(requested.count(), 0);   // still typing
    // The one place that lets the real timer run out, which shows that it is connected and started
    // by typing.
    ASSERT_TRUE(requested.wait(5000));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("abc"));   // trimmed
    EXPECT_EQ(requested.at(0).at(1).value<Qt::CaseSensitivity>(), Qt::CaseInsensitive);
    EXPECT_TRUE(redBorder());   // searching, no hits yet
}

TEST_F(FindBarTest, BlankQueryNeverSearches)
{
    bar.show();
    query->setText(QStringLiteral("   "));
    firePause();
    // Calls the slot by name, so both ways to a search, the pause and Return, are tried with a
    // query that is empty once trimmed.
    QMetaObject::invokeMethod(&bar, "onReturnPressed");
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));
}

TEST_F(FindBarTest, CounterFollowsTheSearch)
{
    bar.show();
    query->setText(QStringLiteral("needle"));
    firePause();
    ASSERT_EQ(requested.count(), 1);

    struct Step { std::function<void()> act; QString counter; bool red; };
    // The steps build on each other, so their order matters. The index counts from 0 and the
    // counter from 1, held within the hits: of 3 hits, index 1 shows 2, index 7 shows 3 and -1
    // shows 1. Hits found during a search only raise the total; the border stays red until the
    // search completes with hits.
    const Step steps[] = {
        {[] {}, QStringLiteral("0 / 0"), true},
        {[&] { bar.onFound(); bar.onFound(); bar.onFound(); }, QStringLiteral("… / 3"), true},
        {[&] { bar.onSearchComplete(3); }, QStringLiteral("1 / 3"), false},
        {[&] { bar.setCurrentIndex(1); }, QStringLiteral("2 / 3"), false},
        {[&] { bar.setCurrentIndex(7); }, QStringLiteral("3 / 3"), false},
        {[&] { bar.setCurrentIndex(-1); }, QStringLiteral("1 / 3"), false},
        {[&] { bar.onSearchComplete(0); }, QStringLiteral("0 / 0"), true},
        {[&] { bar.setCurrentIndex(5); }, QStringLiteral("0 / 0"), true},
        {[&] { bar.setTotal(2); }, QStringLiteral("1 / 2"), false},
        {[&] { query->clear(); }, QStringLiteral("0 / 0"), false},
    };
    int i = 0;
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(counter->text(), s.counter) << "step " << i;
        EXPECT_EQ(redBorder(), s.red) << "step " << i;
        ++i;
    }
    EXPECT_EQ(cleared.count(), 1);   // from emptying the query
    // Emptying the query must not leave a pause running that would ask for a search later.
    EXPECT_FALSE(timer->isActive());
}

TEST_F(FindBarTest, EnterMovesForwardAndShiftEnterBackward)
{
    bar.show();
    query->setText(QStringLiteral("needle"));

    // Without hits both start a search at once.
    QTest::keyClick(query, Qt::Key_Return);
    // No hits have been reported since the first press, so the same text is asked for again,
    // whatever the direction.
    QTest::keyClick(query, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(requested.count(), 2);

    bar.onSearchComplete(3);
    QTest::keyClick(query, Qt::Key_Return);
    // Enter on the numeric keypad arrives as a key of its own with the keypad modifier, and has to
    // act like Return with and without Shift.
    QTest::keyClick(query, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(query, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(query, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(next.count(), 2);
    EXPECT_EQ(prev.count(), 2);
    EXPECT_EQ(requested.count(), 2);
    EXPECT_EQ(query->text(), QStringLiteral("needle"));

    // Hidden, the bar ignores Return (the main window shows it first).
    bar.hide();
    QMetaObject::invokeMethod(&bar, "onReturnPressed");
    EXPECT_EQ(next.count(), 2);
}

TEST_F(FindBarTest, ReturnSearchesANewTextAtOnceInsteadOfSteppingThroughTheOldHits)
{
    bar.show();
    query->setText(QStringLiteral("arrow"));
    firePause();
    ASSERT_EQ(requested.count(), 1);
    // The flag tells a search started by Return from one started by the pause, as here.
    EXPECT_FALSE(bar.searchAskedByReturn());
    bar.onSearchComplete(492);

    struct Step {
        const char* name;
        std::function<void()> change;   // before Return
        bool searches;                  // else Return steps to the next hit
        QString query;
        Qt::CaseSensitivity cs;
    };
    // Each step starts from the text and case setting the one before left. Blanks around the word
    // are trimmed before comparing, so they make no new search, while the case box does so with
    // the text unchanged.
    const Step steps[] = {
        {"a new word typed", [&] { query->setText(QStringLiteral("qqqzzz")); }, true, QStringLiteral("qqqzzz"),
         Qt::CaseInsensitive},
        {"the same word again", [] {}, false, {}, {}},
        {"blanks added only", [&] { query->setText(QStringLiteral(" qqqzzz  ")); }, false, {}, {}},
        {"the case box changed", [&] { matchCase->setChecked(true); }, true, QStringLiteral("qqqzzz"),
         Qt::CaseSensitive},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Counted after the change and before the key, so that only what Return itself causes is
        // compared.
        const qsizetype searchesBefore = requested.count();
        const qsizetype stepsBefore = next.count();
        QTest::keyClick(query, Qt::Key_Return);
        if (s.searches) {
            ASSERT_EQ(requested.count(), searchesBefore + 1);
            EXPECT_EQ(next.count(), stepsBefore);
            EXPECT_EQ(requested.last().at(0).toString(), s.query);
            EXPECT_EQ(requested.last().at(1).value<Qt::CaseSensitivity>(), s.cs);
            EXPECT_TRUE(bar.searchAskedByReturn());
            EXPECT_FALSE(timer->isActive()) << "the typing pause does not ask a second time";
            // The total of the earlier search is dropped at once, not when the new one reports.
            EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));
            // Gives the new search hits; without them the next Return would search again instead
            // of stepping.
            bar.onSearchComplete(5);
        } else {
            EXPECT_EQ(requested.count(), searchesBefore);
            EXPECT_EQ(next.count(), stepsBefore + 1);
        }
    }
    // Shift+Return with a new word searches it too, rather than stepping back.
    query->setText(QStringLiteral("lantern"));
    QTest::keyClick(query, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(requested.last().at(0).toString(), QStringLiteral("lantern"));
}

TEST_F(FindBarTest, ButtonsStepOnlyWithHits)
{
    bar.show();
    button(QStringLiteral("Next match (Enter)"))->click();
    button(QStringLiteral("Previous match (Shift+Enter)"))->click();
    EXPECT_EQ(next.count() + prev.count(), 0);
    bar.onSearchComplete(2);
    button(QStringLiteral("Next match (Enter)"))->click();
    button(QStringLiteral("Previous match (Shift+Enter)"))->click();
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(prev.count(), 1);
}

TEST_F(FindBarTest, MatchCaseAsksAgainOnlyWithAQuery)
{
    matchCase->setChecked(true);
    // With an empty query there is nothing to search again, so the box starts no pause.
    EXPECT_FALSE(timer->isActive());
    query->setText(QStringLiteral("Needle"));
    firePause();
    ASSERT_EQ(requested.count(), 1);
    matchCase->setChecked(false);
    EXPECT_TRUE(timer->isActive());
    firePause();
    ASSERT_EQ(requested.count(), 2);
    // The box was ticked before the first search, so that one is case sensitive and the repeated
    // one is not.
    EXPECT_EQ(requested.at(0).at(1).value<Qt::CaseSensitivity>(), Qt::CaseSensitive);
    EXPECT_EQ(requested.at(1).at(1).value<Qt::CaseSensitivity>(), Qt::CaseInsensitive);
}

TEST_F(FindBarTest, OpenCloseAndReset)
{
    QSignalSpy opened(&bar, &FindBar::findBarOpened);
    QSignalSpy closed(&bar, &FindBar::findBarClosed);
    query->setText(QStringLiteral("needle"));
    bar.showAndFocus();
    EXPECT_TRUE(bar.isVisible());
    // Opening selects the text left from before, so that typing replaces it.
    EXPECT_EQ(query->selectedText(), QStringLiteral("needle"));
    EXPECT_EQ(opened.count(), 1);

    bar.onSearchComplete(4);
    bar.closeBar();
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));
    EXPECT_EQ(query->text(), QStringLiteral("needle"));   // kept for the next opening
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(closed.count(), 1);

    // Closing has already emptied the counter, so hits are reported again to give reset something
    // to clear.
    bar.onSearchComplete(4);
    bar.reset();
    EXPECT_TRUE(query->text().isEmpty());
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));
    EXPECT_FALSE(redBorder());
    // Reset empties the query as well as the hits, yet adds just one clear signal to the one from
    // closing.
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_FALSE(timer->isActive());
}

}  // namespace
