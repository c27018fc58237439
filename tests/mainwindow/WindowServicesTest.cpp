/*
 * Drives a real main window through translation, the update check and its dialogs, with network
 * answers queued in a fake manager and dialog answers scripted, so no outside service is needed.
 * The translation tests drag over words of a generated PDF, then compare the request sent, the
 * status message and the popup. Program-wide settings are moved to a temporary home once per run,
 * while the data directory is new for each isolated test. Answers must be queued before the action
 * that causes the request, and signal spies must exist before events are processed.
 */
#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ContinuousView.h"
#include "FakeNetwork.h"
#include "GateDialog.h"
#include "GoogleAuth.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "TextSearch.h"
#include "TranslationPopup.h"
#include "Translator.h"
#include "UpdateChecker.h"
#include "WindowTestSupport.h"

namespace {

const QString kWeb = QStringLiteral("translate.googleapis.com");
const QString kUpdates = QStringLiteral("updates.test");
const QString kConsentKey = QStringLiteral("translation/consented");
const QString kConsentTitle = QStringLiteral("Enable Translation — Velmora PDF");
// Compared by exact text, also inside waitForAnswer(), where this message ends the wait. A change
// of the window's wording must be made here too.
const QString kNoText = QStringLiteral("No selectable text in this area. Scanned pages may require OCR.");
const QString kNoConsent = QStringLiteral("Translation requires consent — select text again and click Enable.");

// Settings of this program's own, for the whole run: the consent lives there. Each test
// sets the consent it starts from.
void isolateSettings()
{
    // Static, so the directory lasts until the program ends, and settings written by one test are
    // still there for the next one.
    static QTemporaryDir home;
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString config = home.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    // A QSettings built without arguments takes its file from these two names, so they must be set
    // before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora PDF Window Test"));
    // Keeps the result independent of a key that happens to be set in the environment of whoever
    // runs the tests.
    qunsetenv("GEMINI_API_KEY");
}

QByteArray webAnswer(const QString& translation)
{
    // A default QJsonValue is written as null, so the sentence reads [translation, "source", null,
    // null, 1].
    const QJsonArray sentence{translation, QStringLiteral("source"), QJsonValue(), QJsonValue(), 1};
    return QJsonDocument(QJsonArray{QJsonArray{sentence}, QJsonValue(), QStringLiteral("en")}).toJson();
}

// Page 0 upright, page 1 turned a quarter (/Rotate 90), page 2 upright with its page box
// starting at (100, 100), page 3 a picture without text.
QByteArray translationDocument()
{
    PdfBuilder b;
    b.addPage(612, 792);
    b.addText(0, 72, 600, QStringLiteral("alpha bravo charlie"), 24);
    b.addPage(612, 792, 90);
    b.addText(1, 72, 600, QStringLiteral("delta echo foxtrot"), 24);
    b.addPage(612, 792);
    {
        // PDFium is not thread-safe, so the direct call below needs the lock. The braces release
        // it before the builder is used again.
        PdfiumLocker lock;
        // The box is still 612 by 792 points, only its origin moves. The text below at (172, 700)
        // is thus 72 and 600 points from the corner, the same place as on page 0.
        FPDFPage_SetMediaBox(b.page(2), 100, 100, 712, 892);
    }
    b.addText(2, 172, 700, QStringLiteral("golf hotel india"), 24);
    b.addPage(612, 792);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 160));
    b.addImage(3, picture, QRectF(72, 300, 300, 300));
    return b.bytes();
}

// The box of a word on a page, in points on the page as displayed.
QRectF wordBox(DocTab* tab, int page, const QString& word)
{
    // Requires exactly one hit: a missing word and a repeated one both give an empty box. Words
    // added to the test document must therefore be unique on their page.
    const QList<SearchResult> hits = TextSearch::searchPage(tab->document->handle(), page, word, Qt::CaseSensitive);
    return hits.size() == 1 ? hits.first().rect : QRectF();
}

// A Ctrl+drag from one point to another in a widget; returns the release's global position.
QPoint ctrlDrag(QWidget* target, QPoint from, QPoint to)
{
    // Separates the button that caused the event from the buttons held down: a move has no cause
    // but the left button held, a release is caused by the left button and leaves none held.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons,
                          Qt::ControlModifier);
        // sendEvent() delivers synchronously, so the widget's handlers have run by the time
        // ctrlDrag() returns.
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    return target->mapToGlobal(to);
}

// The running timeout of the status bar's message, 0 when it has none.
int statusTimeout(MainWindow& w)
{
    // QStatusBar keeps its message timer as a child object. interval() gives the full timeout that
    // was asked for, not the time left, so the result does not depend on how fast the test runs.
    for (QTimer* timer : w.statusBar()->findChildren<QTimer*>())
        if (timer->isActive())
            return timer->interval();
    return 0;
}

// Searches the whole application, so it can return a hidden popup or one left by an earlier test.
// Callers that care check isVisible() as well.
TranslationPopup* popup()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<TranslationPopup*>(widget))
            return p;
    return nullptr;
}

// Needs an existing popup with its text already in it, because the placement depends on the
// popup's current size.
QPoint expectedPopupPos(const QPoint& anchor)
{
    TranslationPopup* p = popup();
    return TranslationPopup::placement(p->size(), anchor, QGuiApplication::primaryScreen()->availableGeometry());
}

// Must be constructed before the window. As a base class of ServicesWindow it is built before the
// fixture member and destroyed after it, so the directory outlasts the window.
struct Isolated {
    QTemporaryDir data;   // the translator's cache: fresh for every test
    Isolated()
    {
        isolateSettings();
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
    }
};

// A window with the fake network behind its translator and the test document open. `tab` stays
// null when opening or showing page 0 fails, so each test asserts it before going on.
struct ServicesWindow : Isolated {
    WindowFixture f;
    FakeNetworkManager* net = new FakeNetworkManager;
    Translator* translator = nullptr;
    DocTab* tab = nullptr;

    explicit ServicesWindow(bool consented)
    {
        // Written on each construction, because the settings are shared by the whole run and
        // another test may have left the opposite value.
        QSettings().setValue(kConsentKey, consented);
        translator = new Translator(net, nullptr);
        f.window().setTranslator(translator);
        tab = f.openAndWait(f.writePdf(QStringLiteral("words.pdf"), translationDocument()));
        // A selection in the page view needs its page shown.
        if (tab && !f.waitForPage(0))
            tab = nullptr;
    }
    MainWindow& w() { return f.window(); }
    QString status() { return w().statusBar()->currentMessage(); }

    // Shows a page in the single-page view and waits for its image.
    bool showPage(int page)
    {
        // The wait matters: a drag made before the page's image is there would not select on that
        // page.
        w().onPageChanged(page);
        return f.waitForPage(page);
    }
    // Selects the word's box less a point on each side in the single-page view.
    QPoint selectInPageView(int page, const QRectF& box)
    {
        // The point taken off each side keeps the rounding to whole pixels from reaching past the
        // word. A box of 60 by 20 points is dragged as 58 by 18.
        const QRectF inner = box.adjusted(1, 1, -1, -1);
        return ctrlDrag(tab->view, tab->view->pageToWidget(inner.topLeft()).toPoint(),
                        tab->view->pageToWidget(inner.bottomRight()).toPoint());
    }
    // The same in the continuous strip, on the page scrolled into view at zoom 1.
    QPoint selectInStrip(int page, const QRectF& box)
    {
        ContinuousView* strip = w().continuousViewWidget();
        strip->scrollToPage(page);
        // Page positions count from the top left of the whole strip, mouse positions from the top
        // left of the viewport. The scroll values are the difference, and are read only after
        // scrolling to the page.
        const QPoint offset(strip->horizontalScrollBar()->value(), strip->verticalScrollBar()->value());
        const auto at = [&](QPointF p) {
            // With the page at (20, 900), a point at (72, 168), zoom 1 and scroll values (0, 850),
            // the result is (92, 218).
            return QPoint(strip->pageLeft(page), strip->pageTop(page)) + (p * strip->zoom()).toPoint() - offset;
        };
        const QRectF inner = box.adjusted(1, 1, -1, -1);
        const QPoint from = at(inner.topLeft());
        const QPoint to = at(inner.bottomRight());
        // Both ends must lie in the visible part, otherwise the drag would not stand for one a
        // user can make. A window too small for the word shows up here.
        EXPECT_TRUE(strip->viewport()->rect().contains(from) && strip->viewport()->rect().contains(to));
        return ctrlDrag(strip->viewport(), from, to);
    }
    // Waits for the translator's answer: {finished?, the original or the error}.
    std::pair<bool, QString> waitForAnswer()
    {
        // The spies record only what is emitted from here on, so call this straight after the
        // selection, before anything else processes events.
        QSignalSpy finished(translator, &Translator::finished);
        QSignalSpy failed(translator, &Translator::failed);
        // A selection that found no text never reaches the translator.
        if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty() || status() == kNoText; },
                             20000))
            return {false, QStringLiteral("no answer")};
        // Neither signal came, so the wait was ended by the no-text message, which is returned as
        // the reason.
        if (finished.isEmpty() && failed.isEmpty())
            return {false, status()};
        if (!finished.isEmpty())
            return {true, finished.first().at(0).toString()};
        return {false, failed.first().at(0).toString()};
    }
    QString lastRequestText() const
    {
        if (net->requests().isEmpty())
            return {};
        // Drops the two characters in front of the text, then undoes the percent encoding, so that
        // "a%20b" would come back as "a b".
        const QByteArray body = net->requests().last().body;
        return QUrl::fromPercentEncoding(body.mid(2));
    }
};

}  // namespace

// Runs the whole path for upright, rotated and shifted pages in both views. If the mapping from
// page to widget coordinates is wrong in one of them, a different word is sent or none.
TEST(WindowTranslation, SelectionOverAWordSendsThatWordAndShowsThePopupAtItsEnd)
{
    ServicesWindow o(true);
    ASSERT_NE(o.tab, nullptr);
    ContinuousView* strip = o.w().continuousViewWidget();
    struct Case {
        bool inStrip;
        int page;
        QString word;
    };
    // The page-view cases must stay ahead of the strip cases: the loop switches the strip on when
    // first needed and does not switch back.
    const Case cases[] = {
        {false, 0, QStringLiteral("bravo")},
        {false, 1, QStringLiteral("echo")},    // /Rotate 90
        {false, 2, QStringLiteral("hotel")},   // page box away from (0, 0)
        {true, 0, QStringLiteral("charlie")},
        {true, 1, QStringLiteral("delta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.inStrip ? "strip" : "page view") << " page " << c.page << " "
                                        << c.word.toStdString());
        const QRectF box = wordBox(o.tab, c.page, c.word);
        ASSERT_FALSE(box.isEmpty());
        // True only for the first strip case. The second finds the strip visible and keeps its
        // zoom of 1.
        if (c.inStrip && !strip->isVisible()) {
            o.w().actionNamed(QStringLiteral("Continuous"))->setChecked(true);
            strip->setZoom(1.0);
        }
        if (!c.inStrip) {
            ASSERT_TRUE(o.showPage(c.page));
        }

        // Queued before the drag, as a request that finds nothing queued is refused.
        o.net->enqueue(kWeb, {webAnswer(QStringLiteral("dịch ") + c.word), QNetworkReply::NoError, {}});
        const QPoint end = c.inStrip ? o.selectInStrip(c.page, box) : o.selectInPageView(c.page, box);
        // Checked before any waiting, while the answer is still outstanding and has not replaced
        // the message.
        EXPECT_EQ(o.status(), QStringLiteral("Translating…"));
        EXPECT_EQ(o.waitForAnswer(), std::make_pair(true, c.word));
        EXPECT_EQ(o.lastRequestText(), c.word);

        TranslationPopup* shown = popup();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        // The popup is placed from the point where the mouse was released, not from the start of
        // the drag or the word's box.
        EXPECT_EQ(shown->pos(), expectedPopupPos(end));
        QStringList texts;
        for (QLabel* label : shown->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("dịch ") + c.word)) << texts.join('|').toStdString();
    }
}

TEST(WindowTranslation, AnAreaWithoutTextSaysSoAndAsksNothing)
{
    ServicesWindow o(true);
    ASSERT_NE(o.tab, nullptr);
    ASSERT_TRUE(o.showPage(3));
    o.selectInPageView(3, QRectF(100, 250, 200, 200));
    // Waits on the status message, since neither translator signal is expected here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.status() == kNoText; }, 20000));
    EXPECT_EQ(statusTimeout(o.w()), 4000);
    EXPECT_TRUE(o.net->requests().isEmpty());
}

TEST(WindowTranslation, FailureShowsItsErrorAndNoPopup)
{
    ServicesWindow o(true);
    ASSERT_NE(o.tab, nullptr);
    // A popup left visible by an earlier test would be found by the last check, so it is hidden
    // first.
    if (TranslationPopup* p = popup())
        p->hide();
    o.selectInPageView(0, wordBox(o.tab, 0, QStringLiteral("alpha")));   // nothing queued: refused
    const auto [ok, error] = o.waitForAnswer();
    ASSERT_FALSE(ok);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Connection refused"))) << error.toStdString();
    EXPECT_EQ(o.status(), QStringLiteral("Translation failed: ") + error);
    EXPECT_EQ(statusTimeout(o.w()), 4000);
    EXPECT_TRUE(popup() == nullptr || !popup()->isVisible());
}

TEST(WindowTranslation, TwoQuickSelectionsShowBothAnswersAtTheSecondSelection)
{
    ServicesWindow o(true);
    ASSERT_NE(o.tab, nullptr);
    o.net->enqueue(kWeb, {webAnswer(QStringLiteral("một")), QNetworkReply::NoError, {}});
    o.net->enqueue(kWeb, {webAnswer(QStringLiteral("hai")), QNetworkReply::NoError, {}});
    QList<std::pair<QPoint, QString>> shownAt;   // where the popup stood for each answer
    // Slots run in the order they were connected. This one is added after the window received the
    // translator, and it reads the popup's position at the moment of each answer, not at the end
    // when only the last would show.
    QObject::connect(o.translator, &Translator::finished, o.translator,
                     [&](const QString& original) { shownAt.append({popup()->pos(), original}); });

    o.selectInPageView(0, wordBox(o.tab, 0, QStringLiteral("alpha")));
    // There is no wait between the two drags, so the second release point is already known when
    // the answers come in.
    const QPoint second = o.selectInPageView(0, wordBox(o.tab, 0, QStringLiteral("charlie")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAt.size() == 2; }, 20000));
    QStringList originals;
    for (const auto& [pos, original] : shownAt) {
        EXPECT_EQ(pos, expectedPopupPos(second));
        originals << original;
    }
    // The two answers may arrive in either order, so only the set of originals is compared.
    originals.sort();
    EXPECT_EQ(originals, QStringList({QStringLiteral("alpha"), QStringLiteral("charlie")}));
}

TEST(WindowTranslation, ClosingTheTabRightAfterASelectionIsClean)
{
    ServicesWindow o(true);
    ASSERT_NE(o.tab, nullptr);
    o.net->enqueue(kWeb, {webAnswer(QStringLiteral("ba")), QNetworkReply::NoError, {}});
    o.selectInPageView(0, wordBox(o.tab, 0, QStringLiteral("bravo")));
    // From here on the tab's pointer must not be used. waitForAnswer() needs only the translator
    // and the status bar.
    o.w().onTabClose(o.w().tabWidget()->indexOf(o.tab->view));
    EXPECT_TRUE(o.w().documentTabs().isEmpty());
    // The read had ended before the document closed; its text is still translated.
    EXPECT_EQ(o.waitForAnswer(), std::make_pair(true, QStringLiteral("bravo")));
}

// One window goes through the consent states in order: declined, accepted, used, withdrawn, asked
// again. Each step starts from what the previous one left, so the steps cannot be reordered.
TEST(WindowTranslation, ConsentIsAskedThroughTheWindowAndCanBeReset)
{
    ServicesWindow o(false);
    ASSERT_NE(o.tab, nullptr);
    ScriptedDialogs& dialogs = o.f.dialogs();
    const QRectF bravo = wordBox(o.tab, 0, QStringLiteral("bravo"));

    // Declined: the consent message for 5 seconds and no read.
    o.selectInPageView(0, bravo);
    // No answer has been scripted yet, and the dialog then counts as declined.
    EXPECT_EQ(dialogs.executed, QStringList{kConsentTitle});
    EXPECT_EQ(o.status(), kNoConsent);
    EXPECT_EQ(statusTimeout(o.w()), 5000);
    // No region read was started, so refusing stops the work before the page's text is touched.
    EXPECT_TRUE(o.tab->regionReads.isEmpty());
    EXPECT_FALSE(QSettings().value(kConsentKey).toBool());

    // The Translate action asks again; accepted, it confirms.
    dialogs.executed.clear();
    // Accepts by title. The confirmation that follows gets Rejected, which must not undo the
    // consent just given.
    dialogs.execAnswer = [](QDialog* dialog) {
        return dialog->windowTitle() == kConsentTitle ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    o.w().actionNamed(QStringLiteral("Translate"))->trigger();
    EXPECT_EQ(dialogs.executed, QStringList({kConsentTitle, QStringLiteral("Google Translate Enabled")}));
    EXPECT_TRUE(QSettings().value(kConsentKey).toBool());

    // Given, a selection asks nothing more.
    dialogs.executed.clear();
    o.net->enqueue(kWeb, {webAnswer(QStringLiteral("ba")), QNetworkReply::NoError, {}});
    o.selectInPageView(0, bravo);
    EXPECT_TRUE(dialogs.executed.isEmpty());
    EXPECT_EQ(o.waitForAnswer(), std::make_pair(true, QStringLiteral("bravo")));

    // The reset entry of the Translate button's menu withdraws it.
    QWidget* button = nullptr;
    // widgetForAction() returns null for a toolbar that does not hold the action, so only the bar
    // with the Translate button sets the pointer.
    for (QToolBar* bar : o.w().findChildren<QToolBar*>())
        if (QWidget* b = bar->widgetForAction(o.w().actionNamed(QStringLiteral("Translate"))))
            button = b;
    ASSERT_NE(button, nullptr);
    // The menu keeps the emit below from returning until it closes, so the choice has to come from
    // a timer that fires while the menu is open. It must be started before the emit.
    QTimer picker;
    picker.setInterval(10);
    QStringList entries;
    QObject::connect(&picker, &QTimer::timeout, &picker, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        picker.stop();
        for (QAction* action : menu->actions())
            entries << action->text();
        // trigger() runs the action but does not close the menu. The close() after it lets the
        // emit return.
        menu->actions().first()->trigger();
        menu->close();
    });
    picker.start();
    emit button->customContextMenuRequested(QPoint(4, 4));
    EXPECT_EQ(entries, QStringList{QStringLiteral("⚠ Reset Translation Consent")});
    // The scripted dialogs record a message as its title and text joined by "|".
    EXPECT_EQ(dialogs.informations,
              QStringList{QStringLiteral("Translation Reset|Translation consent has been reset.\n"
                                         "Click Translate again to re-enable.")});
    EXPECT_FALSE(QSettings().value(kConsentKey).toBool());

    // So the next selection asks again.
    dialogs.execAnswer = nullptr;
    o.selectInPageView(0, bravo);
    EXPECT_EQ(dialogs.executed, QStringList{kConsentTitle});
    EXPECT_EQ(o.status(), kNoConsent);
}

TEST(WindowUpdateHooks, EachOutcomeWritesItsLineAndOnlyAnUpdateShowsTheDialog)
{
    isolateSettings();
    WindowFixture f;
    // The check armed at start-up ran with this build's host: none, so it failed quietly.
    EXPECT_TRUE(f.log.waitFor(
        QStringLiteral("[gate] check failed — fail-open, app continues: no update server configured")));
    EXPECT_TRUE(f.dialogs().executed.isEmpty());

    // `lines` must not be empty, as its first entry names the case in the trace. Each entry is
    // expected in the log exactly once.
    struct Case {
        FakeResponse manifest;
        QStringList lines;
        QString dialogTitle;   // empty: no dialog
    };
    const auto manifest = [](const char* version, bool blocking) {
        const QJsonObject o{{QStringLiteral("version"), QString::fromLatin1(version)},
                            {QStringLiteral("title"), QStringLiteral("Velmora 9")},
                            {QStringLiteral("body"), QStringLiteral("Please update.")},
                            {QStringLiteral("blocking"), blocking}};
        return FakeResponse{QJsonDocument(o).toJson(), QNetworkReply::NoError, {}};
    };
    // The local version, 2.2.4, is written into these cases. When the program's version changes,
    // the equal manifest and both "local=" lines must follow.
    const Case cases[] = {
        {manifest("2.2.4", false), {QStringLiteral("[gate] up to date — no dialog")}, {}},
        {FakeResponse{{}, QNetworkReply::HostNotFoundError, QStringLiteral("Host not found")},
         {QStringLiteral("[gate] check failed — fail-open, app continues: Host not found")}, {}},
        {manifest("9.0.0", false),
         {QStringLiteral("[gate] local= 2.2.4 remote= 9.0.0 blocking= 0"),
          QStringLiteral("[gate] showing dialog blocking= 0")},
         QStringLiteral("Update Available")},
        {manifest("9.1.0", true),
         {QStringLiteral("[gate] local= 2.2.4 remote= 9.1.0 blocking= 1"),
          QStringLiteral("[gate] showing dialog blocking= 1")},
         QStringLiteral("Update Required")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.first().toStdString());
        // A new manager and checker for each case, so no answer or signal of the previous case can
        // be mistaken for this one's.
        auto* net = new FakeNetworkManager;
        net->enqueue(kUpdates, c.manifest);
        auto* checker = new UpdateChecker(kUpdates, net, nullptr);
        f.window().setUpdateChecker(checker);
        // Without this the start-up failure and the lines of earlier cases would be counted below.
        f.log.clear();
        f.dialogs().executed.clear();
        QString heading;
        bool childOfWindow = false;
        // The dialog is looked at while it is being answered, because it no longer exists
        // afterwards. The findings are kept in the two locals above.
        f.dialogs().execAnswer = [&](QDialog* dialog) {
            if (auto* gate = qobject_cast<GateDialog*>(dialog)) {
                heading = gate->findChild<QLabel*>(QStringLiteral("gateHeading"))->text();
                childOfWindow = gate->parentWidget() == &f.window();
            }
            return int(QDialog::Accepted);
        };
        // Created before check(), so an outcome reported at once would be recorded too.
        QSignalSpy done(checker, &UpdateChecker::upToDate);
        QSignalSpy failed(checker, &UpdateChecker::checkFailed);
        QSignalSpy available(checker, &UpdateChecker::updateAvailable);
        checker->check();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() + failed.size() + available.size() == 1; }, 20000));
        for (const QString& line : c.lines)
            EXPECT_EQ(f.log.count(line), 1) << f.log.lines().join('\n').toStdString();
        // Exactly one outcome: no line of another one.
        for (const QString& marker : {QStringLiteral("[gate] up to date"), QStringLiteral("[gate] check failed"),
                                     QStringLiteral("[gate] local="), QStringLiteral("[gate] showing dialog")}) {
            // The expected count comes from the case's own lines. For 9.0.0 the four markers give
            // 0, 0, 1 and 1, so a stray "up to date" line fails the test.
            const auto expected = std::count_if(c.lines.begin(), c.lines.end(),
                                                [&](const QString& line) { return line.startsWith(marker); });
            EXPECT_EQ(f.log.count(marker), expected) << marker.toStdString();
        }
        if (c.dialogTitle.isEmpty()) {
            EXPECT_TRUE(f.dialogs().executed.isEmpty());
        } else {
            EXPECT_EQ(f.dialogs().executed, QStringList{c.dialogTitle});
            EXPECT_EQ(heading, QStringLiteral("Velmora 9"));
            EXPECT_TRUE(childOfWindow);
        }
        // The dialog is gone once it has been answered.
        EXPECT_TRUE(f.window().findChildren<GateDialog*>().isEmpty());
    }
}

namespace {

// Relative luminance, from 0 for black to 1 for white. Each sRGB channel is made linear first, so
// a channel of 0.5 counts as about 0.21, and green weighs most. Alpha is not taken into account.
double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastOf(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lowest contrast of any text of the dialog against what lies behind it, from the
// colours its palettes, style sheets and rich text give: plain text, coloured spans and
// links of labels and text views. Each text is named in `where`.
double lowestTextContrast(QDialog* dialog, QString* where)
{
    // Style sheet colours reach a widget's palette when it is polished, which normally happens at
    // its first showing. Asking for it here makes the palettes readable in a dialog that is not on
    // screen.
    dialog->ensurePolished();
    // Above the highest possible ratio of 21, so the first text considered replaces it. A dialog
    // without any text returns 100 and leaves `where` as it was.
    double lowest = 100;
    const auto consider = [&](const QColor& fg, const QColor& bg, const QString& what) {
        const double c = contrastOf(fg, bg);
        if (c < lowest) {
            lowest = c;
            *where = QStringLiteral("%1: %2 on %3 (%4)").arg(what, fg.name(), bg.name()).arg(c, 0, 'f', 2);
        }
    };
    // Reads six-digit hex colours only; a colour written by name or with three digits is not
    // considered.
    static const QRegularExpression spanColour(QStringLiteral("color:\\s*(#[0-9a-fA-F]{6})"));
    const auto richColours = [&](const QString& html, const QColor& bg, const QString& what) {
        for (auto it = spanColour.globalMatch(html); it.hasNext();)
            consider(QColor(it.next().captured(1)), bg, what + QStringLiteral(" span"));
    };
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // isHidden() rather than isVisible(): the labels of a dialog that is not shown are not
        // visible, yet they are not hidden either, and have to be measured.
        if (label->text().isEmpty() || label->isHidden() || label->objectName() == QStringLiteral("aboutLogo"))
            continue;
        label->ensurePolished();
        // The label's text is measured against its parent's window colour, taken as what lies
        // behind it.
        const QColor bg = label->parentWidget()->palette().color(QPalette::Window);
        const QString what = label->objectName().isEmpty() ? label->text().left(20) : label->objectName();
        consider(label->palette().color(QPalette::WindowText), bg, what);
        richColours(label->text(), bg, what);
        // Links are drawn in the palette's link colour, which the plain text colour says nothing
        // about, so they are measured separately.
        if (label->text().contains(QStringLiteral("<a ")))
            consider(label->palette().color(QPalette::Link), bg, what + QStringLiteral(" link"));
    }
    for (QTextBrowser* browser : dialog->findChildren<QTextBrowser*>()) {
        browser->ensurePolished();
        const QColor bg = browser->palette().color(QPalette::Base);
        consider(browser->palette().color(QPalette::Text), bg, browser->objectName());
        // toHtml() writes the document's formatting out as inline styles, so colours set on parts
        // of the text can be found by the same pattern.
        richColours(browser->toHtml(), bg, browser->objectName());
        if (browser->toHtml().contains(QStringLiteral("<a ")))
            consider(browser->palette().color(QPalette::Link), bg, browser->objectName() + QStringLiteral(" link"));
    }
    return lowest;
}

}  // namespace

TEST(WindowDialogsContrast, AboutConsentAndLicenceTextsStandOutInBothThemes)
{
    Isolated isolated;
    WindowFixture f;
    MainWindow& w = f.window();
    // With consent already given there would be no dialog to measure.
    QSettings().setValue(kConsentKey, false);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        QCoreApplication::processEvents();
        QStringList seen;
        // Measures each dialog at the moment it would be run, then rejects it. That is why
        // ensureConsent() below must return false and the consent stays ungiven for the dark pass.
        f.dialogs().execAnswer = [&](QDialog* dialog) {
            QString where;
            const double lowest = lowestTextContrast(dialog, &where);
            EXPECT_GE(lowest, 4.5) << dialog->windowTitle().toStdString() << " — " << where.toStdString();
            seen << dialog->windowTitle();
            return int(QDialog::Rejected);
        };
        w.showAbout();
        EXPECT_FALSE(GoogleAuth::ensureConsent(&w, [&](QDialog* dialog) { return f.dialogs().exec(dialog); }));
        // Guards against an empty pass: a dialog that never came up would otherwise not be
        // measured and go unnoticed.
        EXPECT_EQ(seen, QStringList({QStringLiteral("About Velmora PDF"), kConsentTitle}));
        // The callback refers to this pass's `seen`, which ends with the loop body, so it must not
        // stay installed.
        f.dialogs().execAnswer = {};
    }
    // Puts the light theme back, so that tests run later in the same process do not start in the
    // dark one.
    w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(false);
}
