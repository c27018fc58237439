// What a new reader meets in the window under Xvfb: leaving Continuous, fitting, reading
// through zoomed pages, the documented shortcuts and the zoom field.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include "ContinuousView.h"
#include "FindBar.h"
#include "PdfBuilder.h"
#include "QtPrinters.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "SearchPanel.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

// An upper bound only: a wait ends as soon as its condition holds, so a large value costs time
// just when a test fails.
constexpr int kWaitMs = 30000;
const QColor kPageColour(220, 90, 30);

// Compares channel by channel. Against (220, 90, 30), the colour (240, 100, 50) differs by 20, 10
// and 20 and counts as near; the grey (80, 80, 80) differs by 140 in red and does not.
bool near(const QColor& a, const QColor& b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pages filled with one colour each, so that any pixel tells which page is shown.
QByteArray colouredPages(const QList<QColor>& colours)
{
    PdfBuilder pdf;
    for (int i = 0; i < colours.size(); ++i) {
        pdf.addPage(612, 792);
        // The rectangle covers the whole page, so that even a pixel close to its edge has the
        // page's colour.
        pdf.addRect(i, QRectF(0, 0, 612, 792), colours[i]);
    }
    return pdf.bytes();
}

// Waits until the view's pixel at a point, as the screen shows it, is near a colour.
bool showsColour(QWidget* view, QPoint at, const QColor& colour)
{
    // The screen is grabbed anew at every poll, because a frame may reach it some time after the
    // call that caused it.
    return QTest::qWaitFor([&] { return near(onScreen(view).pixelColor(at), colour); }, 10000);
}

// Shortcuts answer only in the active window.
void activate(QWidget& window)
{
    window.activateWindow();
    // A fatal assertion in a helper leaves only the helper. The calling test goes on, and its key
    // presses then fail for want of an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Sends one wheel event to the widget's centre. A delta of 120 is one notch and a negative one
// turns the wheel towards the reader. sendEvent returns after the widget has handled the event, so
// callers can check the outcome at once.
void wheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

}  // namespace

TEST(WindowReading, LeavingContinuousDrawsThePageAgain)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("orange.pdf"), colouredPages({kPageColour, kPageColour})));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    const QPoint centre = tab->view->rect().center();
    ASSERT_TRUE(showsColour(tab->view, centre, kPageColour));

    QAction* continuous = f.window().actionNamed(QStringLiteral("Continuous"));
    // The second round enters Continuous when the strip has been shown and left before, which the
    // first cannot cover.
    for (int round = 0; round < 2; ++round) {
        continuous->setChecked(true);
        ContinuousView* strip = f.window().continuousViewWidget();
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip->hasPageImage(0); }, kWaitMs));
        ASSERT_TRUE(showsColour(strip->viewport(), QPoint(strip->viewport()->width() / 2, 40), kPageColour));
        // Emptied before the switch, so that nothing logged for page 0 earlier is left when the
        // wait below begins.
        f.log.clear();
        continuous->setChecked(false);
        ASSERT_TRUE(f.waitForPage(0));
        // The page in the middle, the view's grey beside it (the strip showed the page
        // across its whole width).
        const QPoint side(3, centre.y());
        // Both pixels are read from one grab, so they belong to the same frame. The side pixel is
        // what tells the views apart: with the strip's picture still on screen it would be orange
        // as well.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage shot = onScreen(tab->view);
                return near(shot.pixelColor(centre), kPageColour) && near(shot.pixelColor(side), QColor(80, 80, 80));
            },
            10000))
            << qtDebugString(onScreen(tab->view).pixelColor(centre)) << " round " << round;
        // Page changes and Fit Page draw the page too.
        f.window().fitPage();
        EXPECT_TRUE(showsColour(tab->view, centre, kPageColour));
    }
    // The screenshot with the side panel's thumbnails in it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window().sidePanelWidget()->thumbnailImage(1).isNull(); }, kWaitMs));
    // The thumbnail's image is there before it has been painted; this short turn of the event loop
    // lets the list draw it ahead of the grab.
    QTest::qWait(50);
    f.window().screen()->grabWindow(f.window().winId()).save(artifact(QStringLiteral("reading_after_continuous.png")));
}

TEST(WindowReading, ContinuousKeepsTheReadersPlaceBothWays)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("twenty.pdf"), PdfBuilder::textDocument(20)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    // Page numbers count from 0 here, so this is the thirteenth of the twenty pages.
    w.onPageChanged(12);
    ContinuousView* strip = w.continuousViewWidget();

    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    EXPECT_EQ(strip->primaryPage(), 12);
    // Stricter than the check before it: the page must stand with its top at the viewport's top,
    // not merely be the main one in view.
    EXPECT_EQ(strip->verticalScrollBar()->value(), strip->pageTop(12));
    // The strip's report comes only after the event loop has run, whereas the two checks above
    // must hold as soon as the action is toggled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->lastReportedPage() == 12; }, 5000));
    EXPECT_EQ(tab->currentPage, 12) << "the strip's first report keeps the page";

    strip->scrollToPage(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->currentPage == 5; }, kWaitMs));
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(false);
    EXPECT_EQ(tab->view->currentPage(), 5) << "the single view takes the strip's page at once";
    EXPECT_TRUE(f.waitForPage(5));
    // Asked again once the page has been drawn, to catch a late change that the check right after
    // the switch would miss.
    EXPECT_EQ(tab->view->currentPage(), 5);
    // The strip reports its zoom a moment after a change; a report arriving once the
    // reader has left it is not the single view's zoom.
    const double singleZoom = tab->zoom;
    const QString zoomShown = w.zoomField()->text();
    // Emitted by hand to play the late report. The value has to differ from the tab's own zoom, or
    // taking it over would go unnoticed.
    emit strip->zoomChanged(4.75);
    EXPECT_DOUBLE_EQ(tab->zoom, singleZoom);
    EXPECT_EQ(w.zoomField()->text(), zoomShown);

    // In the strip, another tab and back: each tab keeps its own place.
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    // The first tab was left on page 5 and this one goes to 9, so a place carried over from one
    // tab to the other shows up as the wrong number.
    DocTab* other = f.openAndWait(f.writePdf(QStringLiteral("other.pdf"), PdfBuilder::textDocument(20)));
    ASSERT_NE(other, nullptr);
    w.onPageChanged(9);
    ASSERT_EQ(strip->primaryPage(), 9);
    w.tabWidget()->setCurrentWidget(tab->view);
    // One strip serves all the tabs, so a change of tab has to exchange its document as well as
    // its position.
    EXPECT_EQ(strip->document(), tab->document.get());
    EXPECT_EQ(strip->primaryPage(), 5);
    w.tabWidget()->setCurrentWidget(other->view);
    EXPECT_EQ(strip->primaryPage(), 9);
}

TEST(WindowReading, FitPageCentresAPageAWheelZoomMoved)
{
    // A single page is enough here, since the test is about where the page stands and not about
    // which one is shown.
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("fit.pdf"), colouredPages({kPageColour})));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    PdfGpuView* view = tab->view;
    // Ctrl+wheel zooms about the pointer, which is not the page's centre.
    const QPointF at(view->width() * 0.15, view->height() * 0.2);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &event);
    }
    // The test's own precondition: if the wheel had not moved the page, a Fit Page that does
    // nothing would pass the next check.
    ASSERT_NE(view->pan(), QPointF(0, 0));

    f.window().actionNamed(QStringLiteral("Fit Page"))->trigger();
    EXPECT_EQ(view->pan(), QPointF(0, 0));
    // pageToWidget counts y downwards from the page's top, so (0, 0) is the top left corner and
    // (612, 792) the bottom right one. The half pixel allowed below is for rounding.
    const QPointF topLeft = view->pageToWidget(QPointF(0, 0));
    const QPointF bottomRight = view->pageToWidget(QPointF(612, 792));
    EXPECT_GE(topLeft.x(), -0.5);
    EXPECT_GE(topLeft.y(), -0.5);
    EXPECT_LE(bottomRight.x(), view->width() + 0.5);
    EXPECT_LE(bottomRight.y(), view->height() + 0.5);
    // Left and right edge add up to the view's width exactly when the margins are equal. In a view
    // 1000 wide, a page from 200 to 800 gives 1000, while one from 150 to 750 gives 900.
    EXPECT_NEAR(topLeft.x() + bottomRight.x(), view->width(), 1.0) << "centred across";

    // On screen: the page fills the view's height and stands in its middle, grey either side.
    // The screen may still show the zoomed frame for a moment: wait for the fitted one.
    const int mid = view->height() / 2;
    // The samples need a view that is wider in proportion than the 612 x 792 page. The fitted page
    // then reaches almost to the top and bottom edges and leaves room at both sides, where the
    // last two samples must not find its colour.
    const auto fitted = [&] {
        const QImage shot = onScreen(view);
        return near(shot.pixelColor(view->width() / 2, 3), kPageColour)
               && near(shot.pixelColor(view->width() / 2, view->height() - 6), kPageColour)
               && near(shot.pixelColor(view->width() / 2, mid), kPageColour)
               && !near(shot.pixelColor(3, mid), kPageColour) && !near(shot.pixelColor(view->width() - 10, mid), kPageColour);
    };
    EXPECT_TRUE(QTest::qWaitFor(fitted, 10000)) << "the fitted page is not what the screen shows";
    f.window().screen()->grabWindow(f.window().winId()).save(artifact(QStringLiteral("reading_fit_after_wheel_zoom.png")));
}

TEST(WindowReading, FlipsAtHighZoomContinueWhereTheReaderIs)
{
    // Page 1 ends in a green band, page 2 starts with a blue one; both are white between.
    PdfBuilder pdf;
    pdf.addPages(2, 612, 792);
    // addRect counts y from the page's bottom, unlike pageToWidget: 0 to 60 is the foot of page 1,
    // and 732 to 792 on the next line is the head of page 2.
    pdf.addRect(0, QRectF(0, 0, 612, 60), QColor(20, 160, 60));
    pdf.addRect(1, QRectF(0, 732, 612, 60), QColor(30, 60, 200));
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("bands.pdf"), pdf.bytes()));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    PdfGpuView* view = tab->view;
    w.onZoomChanged(2.34);
    // At zoom 2.34 the page is 792 x 2.34, about 1853 pixels high. It must be more than twice as
    // high as the view, so that there is something to scroll through before a flip.
    ASSERT_GT(792 * view->zoom(), view->height() * 2);

    // Wheel down, a notch at a time, until the page flips.
    for (int i = 0; i < 200 && tab->currentPage == 0; ++i) {
        // Moves the fixture's clock on before each notch, so that no two of them carry the same
        // time.
        f.now() += 1000;
        wheel(view, -120);
    }
    ASSERT_EQ(tab->currentPage, 1);
    // Checked before and after the page is drawn: the flip itself has to place the page, and the
    // arrival of its image must not move it.
    EXPECT_NEAR(view->pageToWidget(QPointF(0, 0)).y(), 0, 1) << "page 2 starts at its top";
    ASSERT_TRUE(f.waitForPage(1));
    EXPECT_NEAR(view->pageToWidget(QPointF(0, 0)).y(), 0, 1);
    const QColor blue(30, 60, 200);
    // The band is 60 x 2.34, about 140 pixels high, so a point 20 pixels from the view's edge lies
    // well inside it. The green band is sampled in the same way at the bottom.
    EXPECT_TRUE(showsColour(view, QPoint(view->width() / 2, 20), blue));

    // Back by PageUp: page 1 from its bottom.
    activate(w);
    f.log.clear();
    // Page 2 stands at its top, so there is nothing left to scroll and a single key press has to
    // flip. The PageDown further down starts from page 1's bottom for the same reason.
    QTest::keyClick(&w, Qt::Key_PageUp);
    ASSERT_EQ(tab->currentPage, 0);
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_NEAR(view->pageToWidget(QPointF(0, 792)).y(), view->height(), 1) << "page 1 ends at the view's bottom";
    EXPECT_TRUE(showsColour(view, QPoint(view->width() / 2, view->height() - 20), QColor(20, 160, 60)));

    // And forward by PageDown: page 2 from its top again.
    QTest::keyClick(&w, Qt::Key_PageDown);
    ASSERT_EQ(tab->currentPage, 1);
    EXPECT_NEAR(view->pageToWidget(QPointF(0, 0)).y(), 0, 1);
}

// Takes the keys from the text of Help itself, so a key that is documented but does not work, or
// that has no check here, fails the test.
TEST(WindowReading, EveryKeyOfHelpDoesWhatHelpSays)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("keys.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    activate(w);
    w.showHelp();
    ASSERT_FALSE(f.dialogs().executedTexts.isEmpty());
    const QString help = f.dialogs().executedTexts.last();
    // Keys named in the mouse section are left out. Were the heading missing, indexOf would give
    // -1 and left would return the whole text, mouse section included.
    const QString keyboard = help.left(help.indexOf(QStringLiteral("<h3>Mouse")));

    // Each toolbar action Help names; the zoom keys are checked by the zoom they make.
    const QMap<QString, QString> actions = {
        {QStringLiteral("Ctrl+O"), QStringLiteral("Open")},
        {QStringLiteral("Ctrl+S"), QStringLiteral("Save")},
        {QStringLiteral("Ctrl+Shift+S"), QStringLiteral("Save As")},
        {QStringLiteral("Ctrl+M"), QStringLiteral("Merge PDFs")},
        {QStringLiteral("Ctrl+Shift+E"), QStringLiteral("Extract All")},
        {QStringLiteral("Ctrl+P"), QStringLiteral("Print")},
        {QStringLiteral("C"), QStringLiteral("Continuous")},
        {QStringLiteral("Ctrl+Shift+F"), QStringLiteral("Fit Page")},
        {QStringLiteral("T"), QStringLiteral("Translate")},
        {QStringLiteral("F1"), QStringLiteral("Help")},
    };
    QStringList keys;
    const QRegularExpression bold(QStringLiteral("<b>([^<]+)</b>"));
    // Help writes the minus sign as an HTML entity, which QKeySequence cannot read, so it is
    // turned back into a plain one.
    for (auto it = bold.globalMatch(keyboard); it.hasNext();)
        keys << it.next().captured(1).replace(QStringLiteral("&minus;"), QStringLiteral("-"));
    // The ten actions in the map and the two zoom keys make 12. The check also keeps the loop
    // below from passing with nothing to do when the pattern finds no keys.
    ASSERT_GE(keys.size(), 12) << keys.join(QLatin1Char(' ')).toStdString();

    for (const QString& text : std::as_const(keys)) {
        // Each text is a single combination, so element 0 is the whole of it: Ctrl+Shift+S gives
        // the key S with the modifiers Ctrl and Shift.
        const QKeyCombination combination = QKeySequence(text)[0];
        if (text == QStringLiteral("Ctrl+=") || text == QStringLiteral("Ctrl+-")) {
            // Read afresh for each key, so the order in which Help lists the two zoom keys does
            // not matter.
            const double before = tab->zoom;
            QTest::keyClick(&w, combination.key(), combination.keyboardModifiers());
            if (text == QStringLiteral("Ctrl+="))
                EXPECT_NEAR(tab->zoom, before + MainWindow::kZoomStep, 1e-9) << text.toStdString();
            else
                EXPECT_NEAR(tab->zoom, before - MainWindow::kZoomStep, 1e-9) << text.toStdString();
            continue;
        }
        // A key newly added to Help stops the test here until the map has an entry for it.
        ASSERT_TRUE(actions.contains(text)) << "no check for Help's key " << text.toStdString();
        QAction* action = w.actionNamed(actions[text]);
        ASSERT_NE(action, nullptr) << text.toStdString();
        // Only the key's reaching its action is looked at here, not what the action does.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        QObject::disconnect(action, &QAction::toggled, nullptr, nullptr);
        // A disabled action does not answer its shortcut, and whether it is enabled at this moment
        // is not the question.
        action->setEnabled(true);
        // The spy has to come after the disconnects: they cut every receiver of the signal and
        // would cut the spy too.
        QSignalSpy spy(action, &QAction::triggered);
        QTest::keyClick(&w, combination.key(), combination.keyboardModifiers());
        // Exactly one: two actions sharing a shortcut make it ambiguous, and Qt then triggers
        // neither, which shows here as 0.
        EXPECT_EQ(spy.size(), 1) << text.toStdString() << " does not reach " << actions[text].toStdString();
    }
}

TEST(WindowReading, ClosingTheLastTabLeavesAPlainWelcomePage)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("one.pdf"), PdfBuilder::textDocument(1)));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    // Zoom and find bar are first taken away from the state expected at the end, so that the
    // checks show what closing the tab does.
    w.onZoomChanged(1.5);
    w.onFindShortcut();
    ASSERT_TRUE(w.findBarWidget()->isVisible());
    w.onTabClose(0);
    ASSERT_TRUE(w.documentTabs().isEmpty());
    EXPECT_EQ(w.zoomField()->text(), QStringLiteral("100%"));
    EXPECT_FALSE(w.findBarWidget()->isVisible());
}

namespace {

}  // namespace

TEST(WindowReading, SearchTabRowsAreReadableInBothThemes)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("hits.pdf"), PdfBuilder::textDocument(6)));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    ThumbnailPanel* panel = w.sidePanelWidget();
    // Text and object name must both match, so that another button that merely reads Search is not
    // clicked.
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Search") && button->objectName() == QStringLiteral("sidebarTab"))
            button->click();
    auto* results = panel->findChild<SearchPanel*>()->findChild<QListWidget*>();
    ASSERT_NE(results, nullptr);
    // Each of the six pages carries its number as "Page 1", "Page 2" and so on, so the word gives
    // enough hits for the four rows examined below.
    w.onPanelSearchRequested(QStringLiteral("Page"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->count() >= 4; }, kWaitMs));

    for (bool dark : {true, false}) {
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        QCoreApplication::processEvents();
        // The viewport is grabbed and not the list, because visualItemRect answers in the
        // viewport's coordinates; a frame around the list would shift every row.
        const QImage list = results->viewport()->grab().toImage();
        for (int row = 0; row < 4; ++row) {
            const QRect r = results->visualItemRect(results->item(row));
            // The row's background is its most common colour, its text the one farthest from it.
            const auto [background, best] = markAgainstFill(list, r);
            EXPECT_GE(best, 4.5) << (dark ? "dark" : "light") << " row " << row << " on "
                                 << qtDebugString(background);
            // Contrast alone would also accept dark text on a light row, so the dark theme has to
            // show a dark background as well.
            if (dark) {
                EXPECT_LT(relativeLuminance(background), 0.1) << "row " << row << " is a light row";
            }
        }
        if (dark)
            w.screen()->grabWindow(w.winId()).save(artifact(QStringLiteral("reading_search_tab_dark.png")));
    }
}

TEST(WindowReading, ToolbarOverflowStandsOutInBothThemes)
{
    WindowFixture f;
    MainWindow& w = f.window();
    // Too narrow for all the actions, which makes the toolbar put the rest behind its extension
    // button.
    w.resize(700, 500);
    auto* bar = w.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    // The object name that Qt itself gives to a toolbar's extension button.
    auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return more->isVisible(); }, kWaitMs)) << "700 pixels hold every action";
    for (bool dark : {true, false}) {
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        QCoreApplication::processEvents();
        const QImage shot = w.grab().toImage();
        // A spot close to the toolbar's corner supplies its background. The geometry is relative
        // to the window, as is the grab.
        const QColor toolbar = shot.pixelColor(bar->geometry().left() + 2, bar->geometry().top() + 4);
        // The button's position is relative to the toolbar, so it is mapped to the window to match
        // the grab.
        const QRect r(more->mapTo(&w, QPoint(0, 0)), more->size());
        // A contrast ratio of 1 means two equal colours, the lowest there is, so a button that
        // cannot be seen leaves it at 1.
        double best = 1;
        // QRect's bottom and right are the last pixels inside it, hence <=: a button with top 10
        // and height 20 ends at 29.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, contrastRatio(shot.pixelColor(x, y), toolbar));
        EXPECT_GE(best, 3.0) << (dark ? "dark" : "light") << " on " << qtDebugString(toolbar);
        shot.save(artifact(dark ? QStringLiteral("reading_toolbar_overflow_dark.png")
                                : QStringLiteral("reading_toolbar_overflow_light.png")));
    }
}

TEST(WindowReading, FindBarsCloseMarkAndMatchCaseBoxStandOutInBothThemes)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.onFindShortcut();
    FindBar* bar = w.findBarWidget();
    ASSERT_TRUE(bar->isVisible());
    auto* matchCase = bar->findChild<QCheckBox*>();
    QPushButton* close = nullptr;
    // The button is recognised by its tooltip. If that text changes, close stays null and the
    // assertion below stops the test.
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        if (button->toolTip() == QStringLiteral("Close (Esc)"))
            close = button;
    ASSERT_NE(matchCase, nullptr);
    ASSERT_NE(close, nullptr);
    // The strongest contrast inside r against its most common colour, or against `against`.
    const auto strongest = [](const QImage& shot, const QRect& r, QColor against) {
        // A default QColor is invalid, and passing one selects the comparison with the area's own
        // most common colour.
        if (!against.isValid())
            return markAgainstFill(shot, r).second;
        double best = 1;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, contrastRatio(shot.pixelColor(x, y), against));
        return best;
    };
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        QCoreApplication::processEvents();
        for (bool checked : {false, true}) {
            matchCase->setChecked(checked);
            QCoreApplication::processEvents();
            // The bar itself is grabbed, so the geometry of its children, which is relative to it,
            // can be used on the image as it is.
            const QImage shot = bar->grab().toImage();
            // The mark against the button's own fill, inside its border.
            EXPECT_GE(strongest(shot, close->geometry().adjusted(4, 4, -4, -4), QColor()), 3.0) << "close mark";
            QStyleOptionButton option;
            option.initFrom(matchCase);
            // The style gives the indicator's place within the check box; the translation turns it
            // into a place within the bar.
            const QRect box = matchCase->style()
                                  ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, matchCase)
                                  .translated(matchCase->geometry().topLeft());
            // The dark theme's own greys; the light theme keeps the style's box.
            const QColor barColour = shot.pixelColor(matchCase->geometry().left() - 1, bar->height() / 2);
            if (dark) {
                EXPECT_GE(strongest(shot, box, barColour), 3.0) << (checked ? "checked" : "unchecked") << " box on "
                                                                << qtDebugString(barColour);
            }
            if (dark && !checked)
                shot.save(artifact(QStringLiteral("reading_find_bar_dark.png")));
        }
    }
}

TEST(WindowReading, AFileThatDoesNotOpenSaysWhy)
{
    WindowFixture f;
    struct Case { const char* name; QByteArray bytes; const char* reason; };
    const Case cases[] = {
        {"notes.pdf", QByteArray("just some words, no PDF at all\n"), "not a PDF document, or it is damaged"},
        {"broken.pdf", QByteArray("%PDF-1.7\nthis is not a pdf\n"), "not a PDF document, or it is damaged"},
        {"gone.pdf", QByteArray(), "does not exist"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        // Empty bytes stand for a file that is never written: gone.pdf is then just a path in the
        // fixture's folder.
        const QString path = c.bytes.isEmpty() ? QDir(f.dir()).filePath(name) : f.writePdf(name, c.bytes);
        // Emptied for each case, so that the single warning counted below belongs to this file.
        f.dialogs().warnings.clear();
        EXPECT_EQ(f.openAndWait(path), nullptr) << c.name;
        ASSERT_EQ(f.dialogs().warnings.size(), 1) << c.name;
        const QString warning = f.dialogs().warnings.first();
        // A warning is recorded as its title, a bar and its text, so the last case has to begin
        // with: Open PDF|Could not open "gone.pdf"
        EXPECT_TRUE(warning.startsWith(QStringLiteral("Open PDF|Could not open \"") + name + QLatin1Char('"')))
            << warning.toStdString();
        EXPECT_TRUE(warning.contains(QString::fromLatin1(c.reason))) << warning.toStdString();
        EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("Failed to open: ") + name);
    }
}

TEST(WindowReading, ThumbnailsMarkTheOpenPageAndPlaceholdersAreDrawnSmoothly)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("marks.pdf"), PdfBuilder::textDocument(5)));
    ASSERT_NE(tab, nullptr);
    // The list is rebuilt once the thumbnail pool is there; page 1 stays marked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, kWaitMs));
    QListWidget* list = nullptr;
    // The panel holds more than one kind of list. The thumbnails' list is the one with a row for
    // each of the five pages, the first of them labelled 1.
    for (QListWidget* candidate : f.window().sidePanelWidget()->findChildren<QListWidget*>())
        if (candidate->count() == 5 && candidate->item(0)->text() == QStringLiteral("1"))
            list = candidate;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->item(0)->data(Qt::BackgroundRole).value<QBrush>().color(), QColor(37, 99, 235, 90));

    // A 4 x 4 thumbnail of black and white columns, drawn over a whole page: filtered,
    // its columns blend into greys at their edges instead of standing as hard blocks.
    QImage thumb(4, 4, QImage::Format_RGB32);
    // Even columns are black and odd ones white, which gives three borders between the four
    // columns.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            thumb.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    PdfGpuView* view = tab->view;
    view->setPendingPage(3, 612, 792);
    view->setPlaceholder(thumb);
    // No event loop runs between setting the placeholder and this grab, so no finished page can be
    // delivered in its place.
    const QImage shot = view->grabFramebuffer();
    // Half of the page's height of 792, so the row examined runs across the middle of the page.
    const QPointF top = view->pageToWidget(QPointF(0, 396));
    const QPointF end = view->pageToWidget(QPointF(612, 396));
    int greys = 0;
    // Two pixels are left out at either end, where the page's edge could blend with what lies
    // beside it and be counted as grey.
    for (int x = int(top.x()) + 2; x < int(end.x()) - 2; ++x) {
        const int g = qGray(shot.pixel(x, int(top.y())));
        if (g > 40 && g < 215)
            ++greys;
    }
    // Linear blending runs from the centre of one column to that of the next. On a page 400 pixels
    // wide that makes three ramps of 100 pixels, and about two thirds of them, some 200 pixels,
    // fall between 40 and 215, where 100 are asked for. Hard blocks would give next to none.
    EXPECT_GT(greys, (end.x() - top.x()) / 4) << "hard-edged blocks";
    shot.save(artifact(QStringLiteral("reading_placeholder_smooth.png")));
}
