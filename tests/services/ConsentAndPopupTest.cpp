/*
 * Checks that consent to translation is stored only once it is given, and that the translation
 * popup is placed, filled and hidden as expected. The consent dialog blocks its caller, so a test
 * first queues an answer with answerNextDialog() and then calls ensureConsent(); the dialog's
 * event loop runs the answer. What the answers saw adds up in one DialogAnswer across several
 * dialogs. Popup placement is checked as a plain calculation over a table, the rest through the
 * popup's child widgets.
 */
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "GoogleAuth.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"
#include "TranslationPopup.h"

namespace {

// Answers the next modal dialog that appears, and reports what it saw.
struct DialogAnswer
{
    // Counts over all dialogs answered through this object, so the tests compare running totals.
    // The button texts add up as well, while the title is replaced each time.
    int shown = 0;
    QString title;
    QStringList buttons;
};

// Call it before the call that opens the dialog, since that one does not return until the dialog
// is closed. The zero timer fires once from the event loop; if no modal dialog is up by then, the
// answer is used up without effect. seen is kept by reference and must outlive the timer.
void answerNextDialog(DialogAnswer& seen, std::function<void(QDialog*)> answer)
{
    QTimer::singleShot(0, qApp, [&seen, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        ++seen.shown;
        seen.title = dialog->windowTitle();
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            seen.buttons.append(b->text());
        answer(dialog);
    });
}

// An invalid variant means the key was never written, which toBool() alone could not tell from a
// stored false.
QVariant storedConsent()
{
    return QSettings().value(QStringLiteral("translation/consented"));
}

} // namespace

TEST_F(ServiceTest, ConsentIsWrittenOnlyOnAcceptAndCanBeReset)
{
    DialogAnswer seen;
    answerNextDialog(seen, [](QDialog* d) {
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(GoogleAuth::ensureConsent(nullptr));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.title, QStringLiteral("Enable Translation — Velmora PDF"));
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("✔ Enable Translation")));
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Cancel")));
    EXPECT_FALSE(storedConsent().isValid());

    // Esc must count as a refusal just like Cancel: nothing is stored, and the question is asked
    // again next time.
    answerNextDialog(seen, [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_FALSE(GoogleAuth::ensureConsent(nullptr));
    EXPECT_EQ(seen.shown, 2);
    EXPECT_FALSE(storedConsent().isValid());

    answerNextDialog(seen, [](QDialog* d) {
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(GoogleAuth::ensureConsent(nullptr));
    EXPECT_EQ(seen.shown, 3);
    EXPECT_TRUE(storedConsent().toBool());

    // Given once, it is not asked again.
    answerNextDialog(seen, [](QDialog* d) { d->reject(); });
    EXPECT_TRUE(GoogleAuth::ensureConsent(nullptr));
    // No dialog opened, so no event loop has run the queued answer yet. Running it here lets it
    // find no dialog; left pending, it would reject the next one.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.shown, 3);

    EXPECT_TRUE(GoogleAuth::resetConsent());
    EXPECT_FALSE(GoogleAuth(nullptr).isConsented());
    answerNextDialog(seen, [](QDialog* d) { d->reject(); });
    EXPECT_FALSE(GoogleAuth::ensureConsent(nullptr));
    EXPECT_EQ(seen.shown, 4);
}

TEST_F(ServiceTest, ConsentButtonsShowOnlyTheirLabelsWhereTheStyleGivesDialogButtonsIcons)
{
    // Desktop themes that put icons on dialog buttons would add their own check mark to
    // the one the label carries.
    class IconButtonsStyle : public QProxyStyle
    {
    public:
        using QProxyStyle::QProxyStyle;
        // Changes this one hint and passes all others to the base style, so the dialog otherwise
        // behaves as under Fusion.
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override
        {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
                return 1;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    // setStyle() deletes the style it replaces, so only the name can be kept for building it anew
    // afterwards.
    const QString previous = QApplication::style()->name();
    QApplication::setStyle(new IconButtonsStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QStringList withIcons;
    DialogAnswer seen;
    answerNextDialog(seen, [&withIcons](QDialog* d) {
        for (QAbstractButton* b : d->findChild<QDialogButtonBox*>()->buttons())
            if (!b->icon().isNull())
                withIcons << b->text();
        d->reject();
    });
    EXPECT_FALSE(GoogleAuth::ensureConsent(nullptr));
    // Restored before the assertion, which could leave the test early and hand the icon style on
    // to later tests.
    QApplication::setStyle(QStyleFactory::create(previous));
    // Without a dialog the list of icons would be empty too, and the check below would prove
    // nothing.
    ASSERT_EQ(seen.shown, 1);
    EXPECT_TRUE(withIcons.isEmpty()) << withIcons.join(", ").toStdString();
}

TEST(TranslationPopupPlacement, CentredAboveTheAnchorAndInsideTheArea)
{
    const QRect screen(0, 0, 1920, 1040);
    // First case: x is 960 - 340 / 2 = 790, and y is 500 - 100 - 12 = 388, a gap of 12 above the
    // anchor. Below the anchor the gap is the same: 50 + 12 = 62. The expected right limit is 1919
    // - 340 = 1579, as QRect::right() is one less than left plus width, but the bottom limit is
    // 1040 - 600 = 440. The last case has an area that does not start at the origin, so x is held
    // at 100, not 0.
    const struct
    {
        QSize size;
        QPoint anchor;
        QRect area;
        QPoint expected;
    } cases[] = {
        {{340, 100}, {960, 500}, screen, {790, 388}},
        {{340, 100}, {1900, 500}, screen, {1579, 388}},   // right edge
        {{340, 100}, {50, 500}, screen, {0, 388}},        // left edge
        {{340, 100}, {500, 50}, screen, {330, 62}},       // no room above: below
        {{340, 600}, {500, 500}, screen, {330, 440}},     // below would pass the bottom
        {{340, 1200}, {500, 500}, screen, {330, 0}},      // taller than the area
        {{340, 100}, {120, 80}, QRect(100, 60, 800, 600), {100, 92}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslationPopup::placement(c.size, c.anchor, c.area), c.expected)
            << qtDebugString(c.anchor) << " in " << qtDebugString(c.area);
    }
}

TEST_F(ServiceTest, TranslationPopupShowsPlainTextCopiesAndTimesOut)
{
    TranslationPopup popup;
    auto* source = popup.findChild<QLabel*>(QStringLiteral("sourceLabel"));
    auto* translation = popup.findChild<QLabel*>(QStringLiteral("translationLabel"));
    auto* copied = popup.findChild<QLabel*>(QStringLiteral("copiedLabel"));
    auto* hideTimer = popup.findChild<QTimer*>(QStringLiteral("hideTimer"));
    ASSERT_TRUE(source && translation && copied && hideTimer);

    const QPoint anchor(400, 400);
    popup.showTranslation(QStringLiteral("<img src=x> Hello"), QStringLiteral("<b>Xin</b> & chào"), anchor);
    EXPECT_TRUE(popup.isVisible());
    // The popup must appear without taking activation from the window the user works in.
    EXPECT_FALSE(popup.isActiveWindow());
    EXPECT_EQ(popup.width(), TranslationPopup::kWidth);
    EXPECT_EQ(source->textFormat(), Qt::PlainText);
    EXPECT_EQ(source->text(), QStringLiteral("<img src=x> Hello"));
    // This label is also given markup, as the placeholder further down shows, so tags in a
    // translation must be escaped to appear as characters.
    EXPECT_EQ(translation->text(), QStringLiteral("&lt;b&gt;Xin&lt;/b&gt; &amp; chào"));
    // Computed from the size the popup has once shown, since only its width is a known constant.
    EXPECT_EQ(popup.pos(), TranslationPopup::placement(popup.size(), anchor,
                                                       QGuiApplication::primaryScreen()->availableGeometry()));
    EXPECT_TRUE(hideTimer->isActive());
    EXPECT_EQ(hideTimer->interval(), TranslationPopup::kVisibleMs);

    popup.findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
    // The clipboard gets the translation as it was passed in, not the escaped form in the label.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("<b>Xin</b> & chào"));
    EXPECT_TRUE(copied->isVisible());

    // A new translation replaces both texts and hides the confirmation.
    popup.showTranslation(QStringLiteral("Nothing"), QString(), anchor);
    EXPECT_EQ(translation->text(), QStringLiteral("<i>(no translation)</i>"));
    EXPECT_FALSE(copied->isVisible());
    popup.onCopy();
    // An empty translation copies an empty text: neither the placeholder nor the earlier
    // translation may be left there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString());

    popup.findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    EXPECT_FALSE(popup.isVisible());
}
