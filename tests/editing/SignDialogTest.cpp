// The sign dialog offscreen, with PKCS#12 files made by the openssl tool and its choosers
// answered by a script.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <type_traits>

#include "../render/LogCapture.h"
#include "SecretText.h"
#include "SignDialog.h"
#include "SigningFixtures.h"

using namespace signtest;

namespace {

// Answers the dialog's choosers from its fields, so that a click on Browse or a colour button
// returns at once instead of waiting in a modal window. An answer has to be set before the click
// that asks for it, and it stays in force for later clicks until it is changed.
class ScriptedSignDialog : public SignDialog
{
public:
    using SignDialog::SignDialog;

    QString certificateAnswer;   // empty cancels
    QColor colorAnswer;          // invalid cancels
    // The titles in the order the colours were asked for, which tells the two colour buttons
    // apart.
    QStringList colorTitles;

protected:
    QString askCertificatePath() override { return certificateAnswer; }
    QColor askColor(const QColor&, const QString& title) override
    {
        colorTitles.append(title);
        return colorAnswer;
    }
};

// Finds a field by its object name, not its label; an unknown name gives null.
QLineEdit* field(SignDialog& d, const char* name)
{
    return d.findChild<QLineEdit*>(QString::fromLatin1(name));
}
QString status(SignDialog& d)
{
    return d.findChild<QLabel*>(QStringLiteral("status"))->text();
}
// Matches the exact visible text and returns the first hit, or null when no button has it.
QPushButton* button(SignDialog& d, const QString& text)
{
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
QPushButton* namedButton(SignDialog& d, const char* name)
{
    return d.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Setting a field's text runs the dialog's check, so status and Sign button can be read as soon as
// this returns. The path goes in first, and the password then completes the pair.
void fill(SignDialog& d, const QString& path, const QString& password)
{
    field(d, "pfxPath")->setText(path);
    field(d, "password")->setText(password);
}

// Files the shared fixtures lack: PKCS#12 files without a password and with a common name
// that is markup (both reuse the fixtures' key), and bytes that are no certificate at all.
struct ExtraFiles
{
    // The paths below point into this folder and are good for as long as it exists.
    QTemporaryDir dir;
    QString noPassword;
    QString markupName;
    QString garbage;
};

// Returns void because ASSERT_TRUE needs that. A failure leaves this function but not its caller,
// and it is recorded against whichever test asked for the files first.
void run(const QString& dir, const QStringList& args)
{
    QProcess proc;
    proc.setWorkingDirectory(dir);
    // Merged, so that the failure message below includes what openssl wrote to its error output.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("openssl"), args);
    ASSERT_TRUE(proc.waitForFinished(60000) && proc.exitCode() == 0) << proc.readAll().toStdString();
}

const ExtraFiles& extraFiles()
{
    // Built on the first call and shared by later ones, so the openssl runs happen once per
    // process.
    static ExtraFiles* files = [] {
        auto* f = new ExtraFiles;
        const QString key = certificates().keyPem;
        const QString d = f->dir.path();
        // In -subj a slash starts a new name field, so the one inside the closing tag is escaped.
        // The common name comes out as <b>A</b>.
        run(d, {"req", "-x509", "-new", "-key", key, "-subj", "/CN=<b>A<\\/b>", "-days", "30", "-out", "markup.pem"});
        run(d, {"pkcs12", "-export", "-inkey", key, "-in", "markup.pem", "-passout", "pass:" + kPassword, "-out",
                "markup.p12"});
        run(d, {"pkcs12", "-export", "-inkey", key, "-in", certificates().certPem, "-passout", "pass:", "-out",
                "nopass.p12"});
        f->noPassword = QDir(d).filePath("nopass.p12");
        f->markupName = QDir(d).filePath("markup.p12");
        f->garbage = QDir(d).filePath("garbage.p12");
        QFile garbage(f->garbage);
        // The file has to exist and be readable: otherwise the "garbage" row would meet "Cannot
        // open file" instead of the format error.
        if (garbage.open(QIODevice::WriteOnly))
            garbage.write(QByteArrayLiteral("\x30\x82\xff\xff not DER at all"));
        return f;
    }();
    return *files;
}

}  // namespace

// The untouched form: texts, limits and styles are compared exactly, so a change of wording in the
// dialog has to be made here too.
TEST(SignDialog, BuiltAsTheUserSeesIt)
{
    SignDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Sign PDF — Velmora"));
    EXPECT_EQ(d.minimumWidth(), 460);
    EXPECT_EQ(field(d, "pfxPath")->placeholderText(), QStringLiteral("Select a .pfx / .p12 file…"));
    EXPECT_EQ(field(d, "password")->placeholderText(), QStringLiteral("PFX file password"));
    EXPECT_EQ(field(d, "password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(d, "reason")->placeholderText(), QStringLiteral("e.g. Reviewed drawings (optional)"));
    EXPECT_EQ(field(d, "location")->placeholderText(), QStringLiteral("e.g. Hanoi (optional)"));
    auto* label = d.findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->styleSheet(), QStringLiteral("color: #888; font-size: 11px; padding: 4px 0;"));
    EXPECT_EQ(namedButton(d, "textColor")->styleSheet(), QStringLiteral("background: #000000; border: 1px solid #999;"));
    EXPECT_EQ(namedButton(d, "fillColor")->styleSheet(), QStringLiteral("background: #fff5c8; border: 1px solid #999;"));
    EXPECT_EQ(namedButton(d, "fillColor")->width(), 60);
    auto* size = d.findChild<QSpinBox*>();
    EXPECT_EQ(size->minimum(), 0);
    EXPECT_EQ(size->maximum(), 48);
    // The box starts at its minimum, 0, which it shows as a word; other values are shown with a
    // unit, as 9 is below. In the params that 0 arrives as font size 0.0.
    EXPECT_EQ(size->text(), QStringLiteral("Auto"));
    size->setValue(9);
    EXPECT_EQ(size->text(), QStringLiteral("9 pt"));
    QPushButton* sign = button(d, QStringLiteral("Sign"));
    ASSERT_NE(sign, nullptr);
    // Sign is the default button from the start but stays disabled until a certificate passes the
    // check, so Enter cannot sign before that.
    EXPECT_TRUE(sign->isDefault());
    EXPECT_FALSE(sign->isEnabled());
    ASSERT_NE(button(d, QStringLiteral("Cancel")), nullptr);
    ASSERT_NE(button(d, QStringLiteral("Browse…")), nullptr);
    // The boxes are told apart by their order: the stamp first, the background second.
    // ParamsCarryTheForm relies on the same order, so a new check box placed before them breaks
    // both tests.
    const QList<QCheckBox*> boxes = d.findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(),
              QStringLiteral("Show a visible signature stamp on the page (you will draw a box after clicking Sign)"));
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("Fill background"));
    EXPECT_FALSE(d.visibleStamp());
    boxes[0]->setChecked(true);
    EXPECT_TRUE(d.visibleStamp());
}

TEST(SignDialog, CheckTable)
{
    const Certificates& c = certificates();
    // %1 takes the signer's common name with its markup escaped, or "Loaded" when the certificate
    // has none.
    const QString green = QStringLiteral("<span style='color:green;'>✓ %1 — certificate valid</span>");
    const QString red = QStringLiteral("<span style='color:red;'>%1</span>");
    struct Case
    {
        const char* name;
        QString path;
        QString password;
        QString label;   // exact, or with a prefix and a piece of text for the red ones
        bool signEnabled;
    };
    // An empty path or password gives no verdict at all, even for a file that was exported without
    // a password. A certificate that opens but is outside its dates, or comes without a key, gets
    // a red line and leaves Sign disabled. A file without a MAC has no checksum to expose a wrong
    // password, yet the message has to be the same.
    const Case cases[] = {
        {"no password", c.selfSigned, QString(), QString(), false},
        {"no password, file without one", extraFiles().noPassword, QString(), QString(), false},
        {"no path", QString(), kPassword, QString(), false},
        {"right password", c.selfSigned, kPassword, green.arg(kSignerName), true},
        {"no common name", c.noCommonName, kPassword, green.arg("Loaded"), true},
        {"expired", c.expired, kPassword, red.arg("Certificate expired on 2020-02-01"), false},
        {"not yet valid", c.notYetValid, kPassword, red.arg("Certificate not valid before 2099-01-01"), false},
        {"no private key", c.noKey, kPassword, red.arg("The file holds no private key to sign with"), false},
        {"legacy export", c.legacy, kPassword, green.arg(kSignerName), true},
        {"exported without a MAC", c.noMac, kPassword, green.arg(kSignerName), true},
        {"without a MAC, wrong password", c.noMac, "wrong", red.arg("Wrong password for this certificate"), false},
        {"blanks around the path", "  " + c.selfSigned + " \t", kPassword, green.arg(kSignerName), true},
        {"markup in the name", extraFiles().markupName, kPassword, green.arg("&lt;b&gt;A&lt;/b&gt;"), true},
        {"missing file", c.selfSigned + ".gone", kPassword, "<span style='color:red;'>Cannot open file</span>", false},
        {"PEM, not PKCS#12", c.keyPem, kPassword, red.arg("Not a PKCS#12 certificate file (.p12/.pfx)"), false},
        {"garbage", extraFiles().garbage, kPassword, red.arg("Not a PKCS#12 certificate file (.p12/.pfx)"), false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // A new dialog for each row, so an empty label means that nothing was said, not that an
        // old text was cleared.
        SignDialog d;
        fill(d, t.path, t.password);
        EXPECT_EQ(status(d), t.label);
        EXPECT_EQ(button(d, "Sign")->isEnabled(), t.signEnabled);
    }

    // A trailing blank is part of the password: it fails.
    SignDialog d;
    // Unlike the path, which may have blanks around it in the table above, the password is not
    // trimmed.
    fill(d, c.selfSigned, kPassword + " ");
    EXPECT_EQ(status(d), red.arg("Wrong password for this certificate"));
    EXPECT_FALSE(button(d, "Sign")->isEnabled());
    // The params hand on the password as typed, even though the check refused it.
    EXPECT_EQ(QByteArray(d.params().password.utf8()), (kPassword + " ").toUtf8());
}

// One dialog goes from wrong to right to wrong again, so each verdict has to replace the one
// before, both in the label and on the button.
TEST(SignDialog, WrongPasswordSaidInWordsThenCorrectingItEnablesSign)
{
    SignDialog d;
    {
        // The capture has to be in place before the fields are filled, since the check, and with
        // it the logging, runs inside setText.
        const LogCapture log;
        fill(d, certificates().selfSigned, QStringLiteral("wrong"));
        EXPECT_TRUE(log.contains("mac verify failure")) << "OpenSSL's own text is logged";
    }
    EXPECT_EQ(status(d), QStringLiteral("<span style='color:red;'>Wrong password for this certificate</span>"));
    EXPECT_FALSE(button(d, "Sign")->isEnabled());

    field(d, "password")->setText(kPassword);
    EXPECT_EQ(status(d), QStringLiteral("<span style='color:green;'>✓ %1 — certificate valid</span>").arg(kSignerName));
    EXPECT_TRUE(button(d, "Sign")->isEnabled());

    // Each keystroke checks again: one more character disables Sign at once.
    field(d, "password")->setText(kPassword + "x");
    EXPECT_FALSE(button(d, "Sign")->isEnabled());
}

// The status label is rich text, so a name put in unescaped would be drawn as markup.
TEST(SignDialog, MarkupNameShowsAsPlainText)
{
    SignDialog d;
    fill(d, extraFiles().markupName, kPassword);
    d.show();
    auto* label = d.findChild<QLabel*>(QStringLiteral("status"));
    // The rendered text, as a user reads it.
    QTextDocument doc;
    // Parsing the label's HTML turns the escaped name back into <b>A</b>. Unescaped, the tags
    // would vanish here and leave "✓ A — certificate valid".
    doc.setHtml(label->text());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("✓ <b>A</b> — certificate valid"));
}

TEST(SignDialog, BrowseFillsThePathAndChecks)
{
    ScriptedSignDialog d;
    // With the password in place first, the path that Browse fills in is the last thing the check
    // needs.
    field(d, "password")->setText(kPassword);
    // A cancelled chooser comes first, while the path is still empty: it must not put anything
    // there.
    d.certificateAnswer = QString();
    button(d, "Browse…")->click();
    EXPECT_TRUE(field(d, "pfxPath")->text().isEmpty());

    d.certificateAnswer = certificates().selfSigned;
    button(d, "Browse…")->click();
    EXPECT_EQ(field(d, "pfxPath")->text(), certificates().selfSigned);
    EXPECT_TRUE(button(d, "Sign")->isEnabled());
}

// The params are read straight from the form: this path names no loadable certificate, and Sign is
// never pressed.
TEST(SignDialog, ParamsCarryTheForm)
{
    ScriptedSignDialog d;
    // Blanks around the path, reason and location are dropped, while those around and inside the
    // password are kept.
    fill(d, "  /certs/me.p12 ", " pass word ");
    field(d, "reason")->setText("  Approved ");
    field(d, "location")->setText(" Hanoi");
    auto* size = d.findChild<QSpinBox*>();

    SignParams p = d.params();
    EXPECT_EQ(p.pfxPath, QStringLiteral("/certs/me.p12"));
    EXPECT_EQ(QByteArray(p.password.utf8()), QByteArray(" pass word "));
    EXPECT_EQ(p.reason, QStringLiteral("Approved"));
    EXPECT_EQ(p.location, QStringLiteral("Hanoi"));
    // The form has no field for the page or the box, so both keep their unset values. According to
    // the check box's text, the box is drawn after Sign is clicked.
    EXPECT_EQ(p.page, -1);
    EXPECT_TRUE(p.rect.isNull());
    EXPECT_EQ(p.fontSize, 0.0);
    EXPECT_EQ((QList<int>{p.textR, p.textG, p.textB}), (QList<int>{0, 0, 0}));
    EXPECT_FALSE(p.fillBackground);
    // The same colour as the button's starting style: #fff5c8 is 255, 245, 200.
    EXPECT_EQ((QList<int>{p.fillR, p.fillG, p.fillB}), (QList<int>{255, 245, 200}));

    size->setValue(12);
    // Index 1 is the "Fill background" box.
    d.findChildren<QCheckBox*>()[1]->setChecked(true);
    d.colorAnswer = QColor(10, 20, 30);
    namedButton(d, "textColor")->click();
    d.colorAnswer = QColor(200, 210, 220);
    namedButton(d, "fillColor")->click();
    EXPECT_EQ(d.colorTitles, (QStringList{"Text Color", "Fill Color"}));
    p = d.params();
    EXPECT_EQ(p.fontSize, 12.0);
    EXPECT_TRUE(p.fillBackground);
    EXPECT_EQ((QList<int>{p.textR, p.textG, p.textB}), (QList<int>{10, 20, 30}));
    EXPECT_EQ((QList<int>{p.fillR, p.fillG, p.fillB}), (QList<int>{200, 210, 220}));
    // The button shows the chosen colour in hex: 10, 20, 30 is 0a, 14, 1e, and 200, 210, 220 below
    // is c8, d2, dc.
    EXPECT_EQ(namedButton(d, "textColor")->styleSheet(), QStringLiteral("background: #0a141e; border: 1px solid #999;"));
    EXPECT_EQ(namedButton(d, "fillColor")->styleSheet(), QStringLiteral("background: #c8d2dc; border: 1px solid #999;"));

    // A cancelled chooser keeps colour and button style.
    d.colorAnswer = QColor();
    namedButton(d, "textColor")->click();
    namedButton(d, "fillColor")->click();
    p = d.params();
    EXPECT_EQ((QList<int>{p.textR, p.textG, p.textB}), (QList<int>{10, 20, 30}));
    EXPECT_EQ((QList<int>{p.fillR, p.fillG, p.fillB}), (QList<int>{200, 210, 220}));
    EXPECT_EQ(namedButton(d, "textColor")->styleSheet(), QStringLiteral("background: #0a141e; border: 1px solid #999;"));
    EXPECT_EQ(namedButton(d, "fillColor")->styleSheet(), QStringLiteral("background: #c8d2dc; border: 1px solid #999;"));
}

namespace {

// Global because the observer is a plain function and cannot carry a list of its own; the test
// clears it before use.
QList<QByteArray> g_releasedSecrets;   // each buffer as it was when freed

// Copies the full capacity, not just the text up to the first zero: a wiped buffer would otherwise
// look empty and prove nothing. The copy has to be made here, since the buffer itself is about to
// be freed.
void keepReleasedSecret(const char* buffer, qsizetype capacity)
{
    g_releasedSecrets << QByteArray(buffer, capacity);
}

}  // namespace

// The password's holder: moves hand on its one buffer and free nothing; the buffer holds
// the text as UTF-8 until its holder ends, and then nothing but zeros.
TEST(SecretText, MovesItsOneBufferAndWipesItWhenItEnds)
{
    // Checked at compile time: a holder can be moved but not copied, and so can the params that
    // contain one.
    static_assert(!std::is_copy_constructible_v<SecretText> && !std::is_copy_assignable_v<SecretText>);
    static_assert(!std::is_copy_constructible_v<SignParams>, "a password is never copied along");
    g_releasedSecrets.clear();
    SecretText::setReleaseObserver(&keepReleasedSecret);
    // Ten characters but twelve bytes in UTF-8, because ä and ö take two each. A size counted in
    // characters would therefore fail the comparison below.
    const QString typed = QStringLiteral("p\u00e4ss w\u00f6rd ");
    {
        SecretText first(typed);
        EXPECT_EQ(QByteArray(first.utf8(), first.size()), typed.toUtf8());
        // One byte past the text, at index 12, there is a terminator, so utf8() can be passed on
        // as a C string.
        EXPECT_EQ(first.utf8()[first.size()], '\0');
        const char* buffer = first.utf8();
        // Covers both kinds of move: construction here, then assignment to an empty holder.
        SecretText second(std::move(first));
        SecretText third;
        third = std::move(second);
        // The same address proves that the text was not copied on the way, which would have left a
        // second buffer to wipe.
        EXPECT_EQ(third.utf8(), buffer);
        // A holder that was moved from reads as empty, and its utf8() is an empty string rather
        // than null.
        EXPECT_TRUE(first.isEmpty());
        EXPECT_STREQ(second.utf8(), "");
        EXPECT_TRUE(g_releasedSecrets.isEmpty());
        SignParams params;
        params.password = std::move(third);
        EXPECT_EQ(params.password.utf8(), buffer);
    }
    // Taken off after the block, once its holders have ended, so that passwords freed by later
    // tests are not recorded.
    SecretText::setReleaseObserver(nullptr);
    // Four holders ended in the block, but they shared one buffer in turn, so exactly one release
    // is seen.
    ASSERT_EQ(g_releasedSecrets.size(), 1);
    // The capacity may be larger than the twelve bytes of text. The next line expects zeros over
    // all of it, spare bytes included.
    EXPECT_GE(g_releasedSecrets[0].size(), typed.toUtf8().size());
    EXPECT_EQ(g_releasedSecrets[0], QByteArray(g_releasedSecrets[0].size(), '\0'));
}
