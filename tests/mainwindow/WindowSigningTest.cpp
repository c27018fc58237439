// Signing through the window under Xvfb, its dialogs scripted: the sign dialog filled in
// with PKCS#12 files made by openssl, the output checked with pdfsig and qpdf.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QMenu>
#include <QScrollBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <atomic>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "DocumentWrite.h"
#include "FormPdf.h"
#include "MarkupToolId.h"
#include "NoteInputDialog.h"
#include "PageMapping.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "SecretText.h"
#include "SharedResourcesPdf.h"
#include "SignDialog.h"
#include "SignPdf.h"
#include "SigningFixtures.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

using namespace signtest;

namespace {

constexpr int kWaitMs = 60000;
const QString kDragText = QStringLiteral("Drag a rectangle where the signature should appear…");
const QString kMoveText = QStringLiteral("Move the signature to position, then click 'Finalize Signature'");

// Fills the sign dialog the window runs and presses Sign (when the check enabled it).
std::function<int(QDialog*)> signWith(const QString& pfx, bool visible, const QString& password = kPassword)
{
    return [=](QDialog* dialog) -> int {
        auto* sign = qobject_cast<SignDialog*>(dialog);
        if (!sign)
            return QDialog::Rejected;
        sign->findChild<QLineEdit*>(QStringLiteral("pfxPath"))->setText(pfx);
        sign->findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
        sign->findChildren<QCheckBox*>().first()->setChecked(visible);
        for (QPushButton* b : sign->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Sign") && b->isEnabled())
                return QDialog::Accepted;
        ADD_FAILURE() << "the certificate check failed: "
                      << sign->findChild<QLabel*>(QStringLiteral("status"))->text().toStdString();
        return QDialog::Rejected;
    };
}

// Waits until the signing task has reported: a question after success, a warning after
// a failure.
bool waitForSignOutcome(WindowFixture& f)
{
    const auto before = f.dialogs().questions.size() + f.dialogs().warnings.size();
    return QTest::qWaitFor(
        [&] { return f.dialogs().questions.size() + f.dialogs().warnings.size() > before; }, kWaitMs);
}

QAction* finalizeAction(MainWindow& w)
{
    return w.actionNamed(QStringLiteral("✔ Finalize Signature"));
}
QAction* cancelAction(MainWindow& w)
{
    return w.actionNamed(QStringLiteral("✖ Cancel Signature"));
}

// The /Rect of the output's one signature widget.
QRectF widgetRect(const QString& path)
{
    QPDF pdf;
    pdf.processFile(path.toLocal8Bit().constData());
    QPDFObjectHandle field = pdf.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    QPDFObjectHandle r = field.getKey("/Rect");
    if (!r.isArray() || r.getArrayNItems() != 4)
        return {};
    return QRectF(QPointF(r.getArrayItem(0).getNumericValue(), r.getArrayItem(1).getNumericValue()),
                  QPointF(r.getArrayItem(2).getNumericValue(), r.getArrayItem(3).getNumericValue()))
        .normalized();
}

void expectValidSignedFile(const QString& path)
{
    const ToolResult sig = runTool(QStringLiteral("pdfsig"), {path});
    EXPECT_TRUE(sig.output.contains("Signature is Valid.")) << sig.output.toStdString();
    EXPECT_TRUE(sig.output.contains("Total document signed")) << sig.output.toStdString();
    const ToolResult check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
}

// Places a draft at rect (displayed page, y up) on page 0 through the window's pick.
void placeDraft(WindowFixture& f, DocTab* tab, QRectF rect)
{
    f.dialogs().execAnswer = signWith(certificates().selfSigned, true);
    f.window().onSignPdf();
    ASSERT_EQ(f.window().statusBar()->currentMessage(), kDragText);
    emit tab->view->signatureRectPicked(0, rect);
    EXPECT_TRUE(editsWrittenFor(tab->view));
    ASSERT_TRUE(finalizeAction(f.window())->isVisible());
    ASSERT_TRUE(cancelAction(f.window())->isVisible());
}

// The certificates are made once, before any window fixture: each fixture points TMPDIR
// at a folder of its own that goes with it.
class CertificatesFirst : public ::testing::Environment
{
public:
    void SetUp() override { certificates(); }
};
const auto* const kCertificatesFirst = ::testing::AddGlobalTestEnvironment(new CertificatesFirst);

}  // namespace

TEST(WindowSigning, WithoutADocumentAsksForOne)
{
    WindowFixture f;
    f.window().onSignPdf();
    EXPECT_EQ(f.dialogs().informations, QStringList{QStringLiteral("Sign PDF|Please open a PDF file first.")});
    EXPECT_TRUE(f.dialogs().executed.isEmpty());
}

TEST(WindowSigning, InvisibleSignatureGoesStraightToSaveAs)
{
    struct Case {
        const char* name;
        QString file;
        QString answer;   // relative to the fixture's folder
        QString offered;
        QString written;
    };
    const Case cases[] = {
        {"plain", "report.pdf", "x", "report_signed.pdf", "x.pdf"},
        {"two suffixes", "report.v2.pdf", "OUT.PDF", "report.v2_signed.pdf", "OUT.PDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString input = f.writePdf(c.file, threePages());
        const QByteArray original = testfiles::read(input);
        DocTab* tab = f.openAndWait(input);
        ASSERT_NE(tab, nullptr);
        MainWindow& w = f.window();
        f.dialogs().execAnswer = signWith(certificates().selfSigned, false);
        f.dialogs().saveAnswers = {QDir(f.dir()).filePath(c.answer)};
        f.dialogs().answers = {QMessageBox::Yes};
        w.onSignPdf();
        EXPECT_EQ(f.dialogs().executed, QStringList{QStringLiteral("Sign PDF — Velmora")});
        EXPECT_EQ(f.dialogs().saveOffers, QStringList{"Save Signed PDF As|" + c.offered});
        // No pick: no status message and no actions.
        EXPECT_NE(w.statusBar()->currentMessage(), kDragText);
        EXPECT_FALSE(finalizeAction(w)->isVisible());
        ASSERT_TRUE(waitForSignOutcome(f));
        ASSERT_EQ(f.dialogs().questions,
                  QStringList{"Signing Successful|Document signed successfully.\nOpen the signed file?"});
        const QString output = QDir(f.dir()).filePath(c.written);
        expectValidSignedFile(output);
        EXPECT_EQ(testfiles::read(input), original);
        // Yes opens the signed copy in a new tab.
        ASSERT_EQ(w.documentTabs().size(), 2);
        EXPECT_EQ(w.documentTabs().last()->filePath, output);
        EXPECT_NE(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                  Qt::WaitCursor);
    }
}

// What is signed is what the user sees: markup not yet saved is in the signed copy, the
// user's file keeps its bytes and the copy made for the signer goes away. On a signed
// document the markup must not cost the earlier signature its validity.
TEST(WindowSigning, UnsavedMarkupIsSignedWithTheDocument)
{
    QTemporaryDir source;
    const QString plain = writeFile(source, QStringLiteral("plain.pdf"), threePages());
    const QString signedOnce = source.filePath(QStringLiteral("signed.pdf"));
    QString error;
    ASSERT_TRUE(signPdf(plain, signedOnce, params(), &error)) << error.toStdString();
    struct Case
    {
        const char* name;
        QByteArray document;
        int annotations;       // on the first page of the signed copy
        int validSignatures;
    };
    const Case cases[] = {
        {"unsigned document", threePages(), 2, 1},
        {"signed document", testfiles::read(signedOnce), 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString input = f.writePdf(QStringLiteral("marked.pdf"), c.document);
        DocTab* tab = f.openAndWait(input);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(addSquareAnnotation(tab, 0));
        tab->modified = true;
        const QStringList copiesBefore = QDir(QDir::tempPath()).entryList({QStringLiteral("*.veltmp")}, QDir::Files);

        f.dialogs().execAnswer = signWith(certificates().oddName, false);
        const QString output = QDir(f.dir()).filePath(QStringLiteral("marked_signed.pdf"));
        f.dialogs().saveAnswers = {output};
        f.dialogs().answers = {QMessageBox::No};
        f.window().onSignPdf();
        ASSERT_TRUE(waitForSignOutcome(f));
        ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();

        expectValidSignedFile(output);
        const ToolResult sig = runTool(QStringLiteral("pdfsig"), {output});
        EXPECT_EQ(sig.output.count("Signature is Valid."), c.validSignatures) << sig.output.toStdString();
        // The square and the signature widgets.
        EXPECT_EQ(annotationCount(output, 0), c.annotations);
        EXPECT_EQ(testfiles::read(input), c.document);
        EXPECT_TRUE(tab->modified) << "the markup is still unsaved in the tab";
        EXPECT_EQ(QDir(QDir::tempPath()).entryList({QStringLiteral("*.veltmp")}, QDir::Files), copiesBefore);
        // Removed on the pool, and let go there too.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return testfiles::openRemovedFiles().filter(f.tempDir()).isEmpty(); }, kWaitMs))
            << testfiles::openRemovedFiles().filter(f.tempDir()).join(' ').toStdString();
    }
}

TEST(WindowSigning, CancelledDialogOrSaveChooserDoesNothing)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("doc.pdf"), threePages()));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    f.dialogs().execAnswer = [](QDialog*) { return int(QDialog::Rejected); };
    w.onSignPdf();
    EXPECT_EQ(f.dialogs().saveDialogs, 0);

    f.dialogs().execAnswer = signWith(certificates().selfSigned, false);
    w.onSignPdf();
    EXPECT_EQ(f.dialogs().saveDialogs, 1);
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(f.dialogs().questions.isEmpty());
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
    EXPECT_TRUE(QDir(f.dir()).entryList({QStringLiteral("*_signed*")}).isEmpty());
}

TEST(WindowSigning, AfterFinalizeTheContinuousButtonUnderTheMouseDoesNotLookSwitchedOn)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("a4.pdf"), PdfBuilder::pagesOfSize(1, 595, 842)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("Actions"));
    QAction* continuous = w.actionNamed(QStringLiteral("Continuous"));
    QWidget* button = bar->widgetForAction(continuous);
    ASSERT_NE(button, nullptr);
    // The colour most of the button shows.
    const auto fill = [&] {
        QApplication::processEvents();
        const QImage shot = button->grab().toImage();
        QHash<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++counts[shot.pixel(x, y)];
        QRgb common = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(common))
                common = it.key();
        return QColor(common);
    };
    // Moves the mouse onto the widget, by a few positions in case the server reports
    // no motion for one of them.
    const auto pointAt = [&](QWidget* target) {
        for (int step = 0; step < 3; ++step) {
            QCursor::setPos(target->mapToGlobal(target->rect().center() + QPoint(step, 0)));
            if (QTest::qWaitFor([&] { return target->underMouse(); }, 2000))
                return true;
        }
        return false;
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        // The look of the mode switched on, the mouse elsewhere.
        ASSERT_TRUE(pointAt(w.statusBar()));
        continuous->setChecked(true);
        const QColor on = fill();
        placeDraft(f, tab, QRectF(100, 200, 180, 50));
        ASSERT_FALSE(continuous->isChecked());
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QWidget* finalize = bar->widgetForAction(finalizeAction(w));
            return finalize && finalize->isVisible();
        }, kWaitMs));
        // Finalize clicked where it stands; its buttons go and the toolbar closes up under
        // the mouse, which may then rest on Continuous. The save is declined.
        QWidget* finalize = bar->widgetForAction(finalizeAction(w));
        ASSERT_TRUE(pointAt(finalize));
        QTest::mouseClick(finalize, Qt::LeftButton, Qt::NoModifier, finalize->rect().center());
        ASSERT_FALSE(finalizeAction(w)->isVisible());
        EXPECT_FALSE(continuous->isChecked());
        ASSERT_TRUE(pointAt(button));
        const QColor hovered = fill();
        const int distance = std::abs(hovered.red() - on.red()) + std::abs(hovered.green() - on.green())
                             + std::abs(hovered.blue() - on.blue());
        EXPECT_GT(distance, 90) << "hovered " << qPrintable(hovered.name()) << " against on " << qPrintable(on.name());
    }
    w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(false);
}

TEST(WindowSigning, VisibleStampFromContinuousModeIsPlacedMovedAndSignedWhereItStands)
{
    WindowFixture f;
    const QString input = f.writePdf(QStringLiteral("a4.pdf"), PdfBuilder::pagesOfSize(1, 595, 842));
    const QByteArray original = testfiles::read(input);
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);

    placeDraft(f, tab, QRectF(100, 200, 180, 50));
    EXPECT_FALSE(w.actionNamed(QStringLiteral("Continuous"))->isChecked());
    EXPECT_EQ(w.statusBar()->currentMessage(), kMoveText);
    EXPECT_FALSE(tab->modified);
    int index = -1;
    QRectF shown = tab->annotations->findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    EXPECT_NEAR(shown.top(), 842 - 200 - 50, 0.01);

    // Moved 100 points down with the select tool: its lower edge at y 100.
    emit tab->view->annotationPickRequested(0, shown.center());
    ASSERT_EQ(w.selectedAnnotationIndex(), index);
    emit tab->view->annotationMoveRequested(0, 0, -100);
    ASSERT_TRUE(editsWrittenFor(tab->view));
    shown = tab->annotations->findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    EXPECT_NEAR(shown.top(), 692, 0.01);
    EXPECT_NEAR(shown.height(), 50, 0.01);

    // The view draws the draft's blue text inside its box.
    const QImage frame = tab->view->grabFramebuffer();
    const QRect box =
        QRectF(tab->view->pageToWidget(shown.topLeft()), tab->view->pageToWidget(shown.bottomRight())).toAlignedRect();
    int blue = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            blue += c.blue() > 150 && c.red() < 120 && c.green() < 120;
        }
    EXPECT_GT(blue, 20);
    // The toolbar lays out its newly shown actions in the event loop.
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("Actions"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* button = bar->widgetForAction(finalizeAction(w));
        return button && button->isVisible();
    }, kWaitMs));
    QSignalSpy swapped(tab->view, &QOpenGLWidget::frameSwapped);
    tab->view->update();
    ASSERT_TRUE(swapped.wait(5000));
    const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    EXPECT_TRUE(shot.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("window_signature_draft.png"))));

    const QString output = QDir(f.dir()).filePath(QStringLiteral("stamped.pdf"));
    f.dialogs().saveAnswers = {output};
    f.dialogs().answers = {QMessageBox::No};
    w.finalizeSignature();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    EXPECT_FALSE(finalizeAction(w)->isVisible());
    EXPECT_FALSE(cancelAction(w)->isVisible());
    EXPECT_FALSE(tab->view->hasSelectedAnnot());   // the moved draft was selected
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    tab->annotations->findSignatureDraft(0, &index);
    EXPECT_EQ(index, -1);
    ASSERT_TRUE(waitForSignOutcome(f));
    ASSERT_EQ(f.dialogs().warnings, QStringList());
    expectValidSignedFile(output);
    const QRectF stamp = widgetRect(output);
    EXPECT_NEAR(stamp.top(), 100, 0.01);   // the lower edge: y upwards
    EXPECT_NEAR(stamp.height(), 50, 0.01);
    EXPECT_NEAR(stamp.left(), 100, 0.01);
    // No: nothing opens; the draft never reached the user's file.
    EXPECT_EQ(w.documentTabs().size(), 1);
    EXPECT_EQ(testfiles::read(input), original);
}

// Dark pixels (text) and blue ones inside a rectangle of the screen.
struct Ink {
    int dark = 0;
    int blue = 0;
};
Ink inkIn(const QImage& shot, const QRect& box)
{
    Ink ink;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            ink.dark += c.lightness() < 100;
            ink.blue += c.blue() > 150 && c.red() < 100 && c.green() < 100;
        }
    return ink;
}

// The signed copy opened from the success question shows, in the page view's frame and
// then in the continuous strip as the screen has it, the stamp the user placed and the
// field filled in before: both are form widgets, which the page's full-quality render draws
// too.
TEST(WindowSigning, SignedCopyShowsItsStampAndFilledFieldInBothViews)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("form.pdf"), formpdf::twoPageForm()));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    const QRectF stamp(60, 180, 260, 60);   // PDF space of the 400-point page
    placeDraft(f, tab, stamp);
    const QString output = QDir(f.dir()).filePath(QStringLiteral("signed.pdf"));
    f.dialogs().saveAnswers = {output};
    f.dialogs().answers = {QMessageBox::Yes};
    f.log.clear();
    w.finalizeSignature();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    ASSERT_TRUE(waitForSignOutcome(f));
    ASSERT_EQ(f.dialogs().warnings, QStringList());
    ASSERT_EQ(w.documentTabs().size(), 2);
    DocTab* signedTab = w.documentTabs().last();
    ASSERT_EQ(w.currentTab(), signedTab);
    // The full-quality image of the signed copy, not the first small one (which drew the
    // widgets before) nor the first tab's.
    QSignalSpy delivered(signedTab->renderer, &PdfRenderer::pageReady);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QList<QVariant>& args : delivered)
            if (args.at(1).value<QImage>().width() == 4000)
                return true;
        return false;
    }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        signedTab->view->update();
        return !signedTab->view->uploadPending();
    }, kWaitMs));
    const auto inView = [&](const QRectF& r) {
        const QPointF a = signedTab->view->pageToWidget(QPointF(r.left(), 400 - r.bottom()));
        const QPointF b = signedTab->view->pageToWidget(QPointF(r.right(), 400 - r.top()));
        return QRectF(a, b).toAlignedRect().adjusted(2, 2, -2, -2);
    };
    // The page as the view draws it: a blank stretch of the page white, the stamp's text
    // dark, the field's value blue. (The view's own frame: a new tab's view may still show
    // a stale picture on screen for a while, which is not what this is about.)
    const QRectF blank(60, 260, 260, 30), field(50, 300, 200, 30);
    const QImage frame = signedTab->view->grabFramebuffer();
    EXPECT_EQ(inkIn(frame, inView(blank)).dark, 0);
    EXPECT_GT(inkIn(frame, inView(stamp)).dark, 200);   // name and date
    EXPECT_GT(inkIn(frame, inView(field)).blue, 50);    // "Jane"
    const QDir artifacts(testfiles::artifactsDir());
    EXPECT_TRUE(frame.save(artifacts.filePath(QStringLiteral("window_signed_copy_view.png"))));
    QFile::remove(artifacts.filePath(QStringLiteral("window_signed_copy.pdf")));
    QFile::copy(output, artifacts.filePath(QStringLiteral("window_signed_copy.pdf")));

    // The continuous strip shows the same page image.
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    ContinuousView* strip = w.continuousViewWidget();
    ASSERT_NE(strip, nullptr);
    const auto inStrip = [&](const QRectF& r) {
        const double sx = strip->pageWidthPx(0) / 400.0, sy = strip->pageHeightPx(0) / 400.0;
        const QPoint origin(strip->pageLeft(0) - strip->horizontalScrollBar()->value(),
                            strip->pageTop(0) - strip->verticalScrollBar()->value());
        const QRect box = QRectF(origin.x() + r.left() * sx, origin.y() + (400 - r.bottom()) * sy, r.width() * sx,
                                 r.height() * sy).toAlignedRect().adjusted(2, 2, -2, -2);
        return box.translated(strip->viewport()->mapTo(&w, QPoint(0, 0)));
    };
    Ink stripInk;
    QImage now;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        now = w.screen()->grabWindow(w.winId()).toImage();
        stripInk = inkIn(now, inStrip(stamp));
        return stripInk.dark > 100 && inkIn(now, inStrip(field)).blue > 20 && inkIn(now, inStrip(blank)).dark == 0;
    }, 20000)) << stripInk.dark;
    EXPECT_TRUE(now.save(artifacts.filePath(QStringLiteral("window_signed_copy_continuous.png"))));
}

TEST(WindowSigning, OnARotatedPageTheStampLandsWhereTheDraftWasShown)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("turned.pdf"), PdfBuilder::pagesOfSize(1, 612, 792, 90)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    // Displayed 792 wide and 612 high; the pick is in that frame with y upwards.
    placeDraft(f, tab, QRectF(100, 100, 200, 50));
    int index = -1;
    const QRectF shown = tab->annotations->findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    // Shown where the user dragged it.
    EXPECT_NEAR(shown.left(), 100, 0.01);
    EXPECT_NEAR(shown.top(), 612 - 100 - 50, 0.01);
    EXPECT_NEAR(shown.width(), 200, 0.01);
    EXPECT_NEAR(shown.height(), 50, 0.01);

    const QString output = QDir(f.dir()).filePath(QStringLiteral("turned_signed.pdf"));
    f.dialogs().saveAnswers = {output};
    f.dialogs().answers = {QMessageBox::No};
    w.finalizeSignature();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    ASSERT_TRUE(waitForSignOutcome(f));
    ASSERT_EQ(f.dialogs().warnings, QStringList());
    expectValidSignedFile(output);
    const QRectF stampShown = PageMapping(792, 612, 1).toPage(widgetRect(output));
    EXPECT_NEAR(stampShown.left(), shown.left(), 0.01);
    EXPECT_NEAR(stampShown.top(), shown.top(), 0.01);
    EXPECT_NEAR(stampShown.width(), shown.width(), 0.01);
    EXPECT_NEAR(stampShown.height(), shown.height(), 0.01);
}

TEST(WindowSigning, DraftDeletedByHandThenCancel)
{
    WindowFixture f;
    const QString input = f.writePdf(QStringLiteral("hand.pdf"), PdfBuilder::pagesOfSize(1, 595, 842));
    const QByteArray original = testfiles::read(input);
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    placeDraft(f, tab, QRectF(50, 50, 150, 40));
    int index = -1;
    tab->annotations->findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    w.deleteSelectedAnnotation(0, index);
    ASSERT_TRUE(editsWritten(w, tab));
    tab->annotations->findSignatureDraft(0, &index);
    ASSERT_EQ(index, -1);

    w.finalizeSignature();

    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    EXPECT_EQ(f.dialogs().warnings, QStringList{QStringLiteral("Sign|Signature draft not found.")});
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    EXPECT_TRUE(finalizeAction(w)->isVisible());
    EXPECT_TRUE(cancelAction(w)->isVisible());

    w.cancelSignature();

    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    EXPECT_FALSE(finalizeAction(w)->isVisible());
    EXPECT_FALSE(cancelAction(w)->isVisible());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    // Nothing left to finalize.
    w.finalizeSignature();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    EXPECT_EQ(f.dialogs().warnings.size(), 1);
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    EXPECT_EQ(testfiles::read(input), original);
}

// However the placing of a stamp ends, the window lets go of the parameters it carried
// from the dialog, the certificate password among them, and a later drag on the view
// places nothing.
TEST(WindowSigning, EndedPickOrDraftLetsGoOfThePassword)
{
    struct Case
    {
        const char* name;
        std::function<void(WindowFixture&, DocTab*)> end;
    };
    const Case cases[] = {
        {"Escape in the view", [](WindowFixture&, DocTab* tab) { QTest::keyClick(tab->view, Qt::Key_Escape); }},
        {"a drag too short",
         [](WindowFixture&, DocTab* tab) {
             QTest::mousePress(tab->view, Qt::LeftButton, {}, QPoint(100, 100));
             QTest::mouseMove(tab->view, QPoint(103, 140));
             QTest::mouseRelease(tab->view, Qt::LeftButton, {}, QPoint(103, 140));
         }},
        {"a markup tool chosen",
         [](WindowFixture& f, DocTab*) {
             emit f.window().sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
         }},
        {"another document", [](WindowFixture& f, DocTab*) { f.window().tabWidget()->setCurrentIndex(1); }},
        {"its tab closed", [](WindowFixture& f, DocTab*) { f.window().onTabClose(0); }},
        {"draft cancelled",
         [](WindowFixture& f, DocTab* tab) {
             emit tab->view->signatureRectPicked(0, QRectF(60, 60, 160, 50));
             EXPECT_TRUE(editsWrittenFor(tab->view));
             ASSERT_TRUE(f.window().holdsSignPassword()) << "the draft keeps them until it ends";
             f.window().cancelSignature();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window().waitsForPdfiumTurn(); }, kWaitMs));
         }},
        {"draft finalized, save chooser cancelled",
         [](WindowFixture& f, DocTab* tab) {
             emit tab->view->signatureRectPicked(0, QRectF(60, 60, 160, 50));
             EXPECT_TRUE(editsWrittenFor(tab->view));
             f.window().finalizeSignature();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window().waitsForPdfiumTurn(); }, kWaitMs));
             EXPECT_TRUE(editsWrittenFor(tab->view));
             EXPECT_EQ(f.dialogs().saveDialogs, 1);
         }},
        {"draft's tab closed",
         [](WindowFixture& f, DocTab* tab) {
             emit tab->view->signatureRectPicked(0, QRectF(60, 60, 160, 50));
             EXPECT_TRUE(editsWrittenFor(tab->view));
             f.window().onTabClose(0);
             EXPECT_FALSE(finalizeAction(f.window())->isVisible());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("one.pdf"), threePages()));
        ASSERT_NE(tab, nullptr);
        ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("two.pdf"), threePages())), nullptr);
        f.window().tabWidget()->setCurrentIndex(0);
        ASSERT_TRUE(f.waitForPage(0, kWaitMs));
        f.dialogs().execAnswer = signWith(certificates().selfSigned, true);
        f.window().onSignPdf();
        ASSERT_TRUE(f.window().holdsSignPassword());
        const QPointer<PdfGpuView> view = tab->view;

        c.end(f, tab);
        EXPECT_FALSE(f.window().holdsSignPassword());
        if (view) {
            EXPECT_FALSE(view->isSignaturePickActive());
            emit view->signatureRectPicked(0, QRectF(60, 60, 160, 50));
            EXPECT_TRUE(editsWrittenFor(view));
            EXPECT_FALSE(finalizeAction(f.window())->isVisible()) << "no draft from a pick that ended";
        }
    }
}

TEST(WindowSigning, PlacingAndCancellingLeavesTheFileUnchanged)
{
    WindowFixture f;
    const QString input = f.writePdf(QStringLiteral("keep.pdf"), threePages());
    const QByteArray original = testfiles::read(input);
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    placeDraft(f, tab, QRectF(60, 60, 160, 50));
    w.cancelSignature();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    int index = -1;
    tab->annotations->findSignatureDraft(0, &index);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(finalizeAction(w)->isVisible());
    EXPECT_FALSE(tab->modified);
    f.log.clear();
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    EXPECT_EQ(testfiles::read(input), original);
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
}

TEST(WindowSigning, CancellingTakesTheDraftsCommentRowAndSelectionBoxAlong)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("rows.pdf"), PdfBuilder::pagesOfSize(1, 595, 842)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    const auto draftRows = [tab] {
        int n = 0;
        for (const AnnotInfo& info : tab->comments)
            n += info.contents.startsWith(QStringLiteral("[ Signature ]"));
        return n;
    };

    placeDraft(f, tab, QRectF(60, 60, 160, 50));
    w.sidePanelWidget()->findChild<QButtonGroup*>()->button(ThumbnailPanel::CommentsTab)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs));
    ASSERT_EQ(draftRows(), 1);
    int index = -1;
    const QRectF shown = tab->annotations->findSignatureDraft(0, &index);
    emit tab->view->annotationPickRequested(0, shown.center());
    ASSERT_TRUE(tab->view->hasSelectedAnnot());
    ASSERT_NE(w.noteTipLabel(), nullptr);
    ASSERT_TRUE(w.noteTipLabel()->isVisible());   // the draft's text, as any note's

    w.cancelSignature();

    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    EXPECT_EQ(draftRows(), 0);
    EXPECT_FALSE(tab->view->hasSelectedAnnot());
    EXPECT_EQ(w.selectedAnnotationIndex(), -1);
    EXPECT_FALSE(w.noteTipLabel()->isVisible());
}

// A pick of the stamp's rectangle ended by a change of markup tool takes its instruction
// from the status bar along.
TEST(WindowSigning, APickEndedByAToolChangeTakesItsInstructionAlong)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("pick.pdf"), PdfBuilder::pagesOfSize(1, 595, 842)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    f.dialogs().execAnswer = signWith(certificates().selfSigned, true);
    w.onSignPdf();
    ASSERT_EQ(w.statusBar()->currentMessage(), kDragText);
    emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
    EXPECT_FALSE(w.holdsSignPassword());
    EXPECT_NE(w.statusBar()->currentMessage(), kDragText);
}

// The page the draft box stands on is deleted: the draft ends with it, as the selection
// does, and nothing is left to finalize or cancel.
TEST(WindowSigning, ADraftWhosePageIsDeletedEndsWithIt)
{
    WindowFixture f;
    const QString input = f.writePdf(QStringLiteral("two.pdf"), PdfBuilder::textDocument(2));
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    placeDraft(f, tab, QRectF(60, 60, 160, 50));
    ASSERT_TRUE(w.holdsSignPassword());

    f.dialogs().answers = {QMessageBox::Yes};
    choosePageMenuEntry(f, 0, QStringLiteral("Delete Page…"));
    ASSERT_TRUE(waitForIdleTabs(f));
    ASSERT_TRUE(reloadsDone(w));
    ASSERT_EQ(tab->document->pageCount(), 1);
    EXPECT_FALSE(finalizeAction(w)->isVisible());
    EXPECT_FALSE(cancelAction(w)->isVisible());
    EXPECT_FALSE(w.holdsSignPassword());
    w.finalizeSignature();
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
}

TEST(WindowSigning, TheInstructionToMoveTheDraftStaysUpWhileTheDraftIsPlaced)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("move.pdf"), PdfBuilder::pagesOfSize(2, 595, 842)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    f.log.clear();
    placeDraft(f, tab, QRectF(60, 60, 160, 50));
    EXPECT_EQ(w.statusBar()->currentMessage(), kMoveText);
    // The page drawn again with the draft on it.
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.statusBar()->currentMessage(), kMoveText);

    // Finalized (and the file chooser cancelled): the page position is told again.
    w.finalizeSignature();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    w.onPageChanged(1);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Page 2 / 2"));
}

TEST(WindowSigning, MissingOutputFolderShowsTheSignersText)
{
    WindowFixture f;
    const QString input = f.writePdf(QStringLiteral("doc.pdf"), threePages());
    const QByteArray original = testfiles::read(input);
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    const QString output = QDir(f.dir()).filePath(QStringLiteral("no/such/folder/out.pdf"));
    QString expected;
    ASSERT_FALSE(signPdf(input, output, params(), &expected));
    ASSERT_FALSE(expected.isEmpty());

    f.dialogs().execAnswer = signWith(certificates().selfSigned, false);
    f.dialogs().saveAnswers = {output};
    w.onSignPdf();
    ASSERT_TRUE(waitForSignOutcome(f));
    EXPECT_EQ(f.dialogs().warnings, QStringList{"Signing Failed|" + expected});
    EXPECT_TRUE(f.dialogs().questions.isEmpty());
    EXPECT_EQ(w.documentTabs().size(), 1);
    EXPECT_EQ(tab->document->path(), input);
    EXPECT_EQ(tab->document->pageCount(), 3);
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(testfiles::read(input), original);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

namespace {

// A copy of the signed fixture, made once through the real signer.
const QByteArray& signedDocument()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString plain = writeFile(dir, QStringLiteral("plain.pdf"), threePages());
        const QString out = dir.filePath(QStringLiteral("signed.pdf"));
        QString error;
        EXPECT_TRUE(signPdf(plain, out, params(), &error)) << error.toStdString();
        return testfiles::read(out);
    }();
    return bytes;
}

int validSignatures(const QString& path)
{
    return int(runTool(QStringLiteral("pdfsig"), {path}).output.count("Signature is Valid."));
}

}  // namespace

// A document that holds a signature is saved as an update appended to its signed bytes,
// so the signature stays valid with the markup saved after it, save after save; one
// without a signature is still written anew.
TEST(WindowSigning, SavingASignedDocumentKeepsItsSignatureValid)
{
    struct Case {
        const char* name;
        QByteArray document;
        bool saveAs;
        bool appended;
    };
    const Case cases[] = {
        {"Save of a signed document", signedDocument(), false, true},
        {"Save As of a signed document", signedDocument(), true, true},
        {"Save of a document without a signature", threePages(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString input = f.writePdf(QStringLiteral("doc.pdf"), c.document);
        DocTab* tab = f.openAndWait(input);
        ASSERT_NE(tab, nullptr);
        const int annotationsBefore = annotationCount(input, 0);
        QByteArray previous = c.document;
        for (int round = 1; round <= 2; ++round) {
            ASSERT_TRUE(addSquareAnnotation(tab, 0));
            tab->modified = true;
            const QString saved = c.saveAs ? QDir(f.dir()).filePath(QStringLiteral("copy%1.pdf").arg(round)) : input;
            if (c.saveAs) {
                f.dialogs().saveAnswers = {saved};
                f.window().onSaveAsFile();
            } else {
                f.window().onSaveFile();
            }
            ASSERT_FALSE(tab->modified);
            ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
            const QByteArray written = testfiles::read(saved);
            EXPECT_EQ(written.startsWith(previous), c.appended) << "round " << round;
            // Only the rectangle, its appearance, the page and the cross-reference section
            // follow the earlier bytes, not the document once more.
            if (c.appended)
                EXPECT_LT(written.size() - previous.size(), 6 * 1024) << "round " << round;
            EXPECT_EQ(annotationCount(saved, 0), annotationsBefore + round);
            EXPECT_EQ(validSignatures(saved), c.appended ? 1 : 0) << "round " << round;
            EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), saved}).exitCode, 0);
            previous = written;
        }
    }

}

// Save As of a signed document with nothing changed copies its bytes, a visible stamp and
// the page's other annotations on the shown page included (written through the document,
// the page's annotations came out once more, re-created under the same ids).
TEST(WindowSigning, SaveAsOfAnUnchangedSignedDocumentCopiesItsBytes)
{
    QTemporaryDir work;
    PdfBuilder annotated;
    annotated.addPages(2, 612, 792);
    annotated.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(300, 300, 50, 50), {{"Contents", "a note"}});
    annotated.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(100, 500, 20, 20), {{"Contents", "a comment"}});
    const QString plain = writeFile(work, QStringLiteral("plain.pdf"), annotated.bytes());
    SignParams stamped = params();
    stamped.page = 0;
    stamped.rect = QRectF(72, 72, 200, 60);
    const QString visible = work.filePath(QStringLiteral("visible.pdf"));
    QString error;
    ASSERT_TRUE(signPdf(plain, visible, std::move(stamped), &error)) << error.toStdString();
    const QByteArray visiblySigned = testfiles::read(visible);

    for (const QByteArray& signedBytes : {signedDocument(), visiblySigned}) {
        WindowFixture f;
        const QString input = f.writePdf(QStringLiteral("doc.pdf"), signedBytes);
        DocTab* tab = f.openAndWait(input);
        ASSERT_NE(tab, nullptr);
        // The page as a user sees it: drawn, its annotations listed for the overlay.
        annotsNow(f.window(), tab, 0);
        const QString copy = QDir(f.dir()).filePath(QStringLiteral("unchanged.pdf"));
        f.dialogs().saveAnswers = {copy};
        f.window().onSaveAsFile();
        ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
        const QByteArray copied = testfiles::read(copy);
        EXPECT_TRUE(copied == signedBytes) << copied.size() << " bytes written for " << signedBytes.size();
        EXPECT_EQ(tab->filePath, copy);
        EXPECT_FALSE(tab->modified);
        EXPECT_EQ(validSignatures(copy), 1);
    }
}

// Text boxes make PDFium write the page's content anew and prune the page's resources,
// a dictionary shared with pages never edited included. On a signed document the save
// appends the mended objects after PDFium's update: every signature stays valid, every
// page keeps what it draws with, and a translucent fill leaves the rectangle's /CA at 1.
TEST(WindowSigning, TextBoxesOnASignedDocumentLeaveEveryPageItsResources)
{
    // Signed twice: the second signature is already an update appended by the signer.
    QTemporaryDir work;
    const QString plain = writeFile(work, QStringLiteral("plain.pdf"), sharedresources::document());
    const QString once = work.filePath(QStringLiteral("once.pdf"));
    const QString twice = work.filePath(QStringLiteral("twice.pdf"));
    QString error;
    ASSERT_TRUE(signPdf(plain, once, params(), &error)) << error.toStdString();
    ASSERT_TRUE(signPdf(once, twice, params(certificates().oddName), &error)) << error.toStdString();
    const QByteArray signedBytes = testfiles::read(twice);

    WindowFixture f;
    const QString input = f.writePdf(QStringLiteral("signed.pdf"), signedBytes);
    QList<QImage> before;
    for (int p = 0; p < 3; ++p)
        before << pdforacle::renderPage(input, p);
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    // The two signature fields sit on the first page.
    const int signatureWidgets = int(annotsNow(w, tab, 0).size());
    ASSERT_EQ(signatureWidgets, 2);

    // Page points, top left: text boxes near the top of pages 1 and 2, a rectangle filled at
    // 30 % in the lower left of page 2. Page 3 is never edited.
    f.dialogs().execAnswer = [](QDialog* dialog) {
        auto* note = qobject_cast<NoteInputDialog*>(dialog);
        if (!note)
            return int(QDialog::Rejected);
        note->setTextForTesting(QStringLiteral("Checked"));
        return int(QDialog::Accepted);
    };
    const QRect textBox(250, 20, 90, 30);
    for (const int page : {0, 1})
        emit tab->view->textBoxRequested(page, QRectF(textBox.topLeft() + QPoint(5, 5), QSizeF(10, 10)));
    emit w.sidePanelWidget()->annotStyleChanged(QColor(0, 160, 0), 2, true, 30);
    const QRect rectangle(20, 200, 100, 80);
    emit tab->view->shapeCommitRequested(1, AnnotTool::Rectangle, QPointF(rectangle.topLeft()) + QPointF(4, 4),
                                         QPointF(rectangle.bottomRight()) - QPointF(4, 4));
    ASSERT_EQ(annotsNow(w, tab, 0).size(), signatureWidgets + 1);
    ASSERT_EQ(annotsNow(w, tab, 1).size(), 2);
    ASSERT_TRUE(tab->modified);

    // Saved, then saved again after a text box on the page never edited so far: the second
    // update follows the mended one.
    QList<QRect> edited[3] = {{textBox}, {textBox, rectangle}, {}};
    QByteArray previous = signedBytes;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "first save" : "second save");
        if (round == 2) {
            emit tab->view->textBoxRequested(2, QRectF(textBox.topLeft() + QPoint(5, 5), QSizeF(10, 10)));
            edited[2] << textBox;
            ASSERT_TRUE(tab->modified);
        }
        w.onSaveFile();
        ASSERT_FALSE(tab->modified);
        ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
        const QByteArray saved = testfiles::read(input);
        EXPECT_TRUE(saved.startsWith(previous)) << "the earlier revisions are kept byte for byte";
        previous = saved;

        const ToolResult sig = runTool(QStringLiteral("pdfsig"), {input});
        EXPECT_EQ(sig.output.count("Signature is Valid."), 2) << sig.output.toStdString();
        const ToolResult check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), input});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        int pages = 0;
        const QStringList missing = sharedresources::missingEntries(input, &pages);
        EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
        EXPECT_EQ(pages, 3);

        // What poppler draws is what it drew before, outside the new annotations: the 30 %
        // box still shows the text under it.
        for (int p = 0; p < 3; ++p) {
            const QImage after = pdforacle::renderPage(input, p);
            after.save(QDir(testfiles::artifactsDir())
                           .filePath(QStringLiteral("window_signed_text_boxes_%1_p%2.png").arg(round).arg(p + 1)));
            ASSERT_EQ(after.size(), before[p].size());
            int differing = 0;
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    if (std::none_of(edited[p].begin(), edited[p].end(),
                                     [x, y](const QRect& r) { return r.contains(x, y); }) &&
                        after.pixel(x, y) != before[p].pixel(x, y))
                        ++differing;
            EXPECT_EQ(differing, 0) << "page " << p + 1;
        }
    }

    // The fill's alpha lives in the appearance only; the rectangle itself is opaque.
    QPDF pdf;
    pdf.processFile(QFile::encodeName(input).constData());
    int squares = 0;
    for (QPDFObjectHandle annot : QPDFPageDocumentHelper(pdf).getAllPages()[1].getObjectHandle().getKey("/Annots").aitems()) {
        if (!annot.getKey("/Subtype").isNameAndEquals("/Square"))
            continue;
        ++squares;
        EXPECT_TRUE(annot.getKey("/CA").isNumber() && annot.getKey("/CA").getNumericValue() == 1.0)
            << annot.getKey("/CA").unparse();
        QPDFObjectHandle state =
            annot.getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/ExtGState").getKey("/GS");
        EXPECT_NEAR(state.getKey("/ca").getNumericValue(), 0.3, 0.01);
    }
    EXPECT_EQ(squares, 1);
}

// A page operation rewrites the whole document and cannot keep a signature: on a signed
// document the user is asked first, and declining leaves the tab as it was.
TEST(WindowSigning, APageEditOfASignedDocumentAsksFirst)
{
    const QString asked = QStringLiteral(
        "Signed Document|\"signed.pdf\" holds a digital signature. This change rewrites the whole document, and "
        "the signature will not be valid in the result.\n\nMake the change anyway?");
    const auto deleteFirstPage = [](WindowFixture& f) {
        f.dialogs().menuAnswer = [](QMenu* menu) -> QAction* {
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Delete Page…"))
                    return action;
            return nullptr;
        };
        f.window().onPageContextMenu(0, QPoint(100, 100));
    };
    struct Case {
        const char* name;
        std::function<void(WindowFixture&)> edit;
        QList<QMessageBox::StandardButton> answers;
        int questions;
        int pagesAfter;
    };
    const Case cases[] = {
        {"delete declined", deleteFirstPage, {QMessageBox::Yes, QMessageBox::Cancel}, 2, 3},
        {"reorder declined", [](WindowFixture& f) { f.window().onPagesReordered({2, 1, 0}); }, {QMessageBox::Cancel},
         1, 3},
        {"delete accepted", deleteFirstPage, {QMessageBox::Yes, QMessageBox::Yes}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString input = f.writePdf(QStringLiteral("signed.pdf"), signedDocument());
        DocTab* tab = f.openAndWait(input);
        ASSERT_NE(tab, nullptr);
        f.dialogs().answers = c.answers;
        c.edit(f);
        ASSERT_EQ(f.dialogs().questions.size(), c.questions);
        EXPECT_EQ(f.dialogs().questions.last(), asked);
        ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::overrideCursor() == nullptr; }, kWaitMs));
        ASSERT_TRUE(reloadsDone(f.window()));
        EXPECT_EQ(tab->document->pageCount(), c.pagesAfter);
        EXPECT_EQ(tab->modified, c.pagesAfter != 3);
        EXPECT_EQ(tab->document->path() == input, c.pagesAfter == 3);
        EXPECT_EQ(testfiles::read(input), signedDocument());
        EXPECT_TRUE(f.dialogs().warnings.isEmpty());
    }
}

namespace {

std::atomic<int> g_secretsReleased{0};
std::atomic<int> g_secretsReleasedOffGuiThread{0};
std::atomic<int> g_secretBytesLeft{0};

void observeSecretRelease(const char* buffer, qsizetype capacity)
{
    ++g_secretsReleased;
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        ++g_secretsReleasedOffGuiThread;
    for (qsizetype i = 0; i < capacity; ++i)
        g_secretBytesLeft += buffer[i] != 0;
}

}  // namespace

// The certificate password travels from the dialog to the signing task in one buffer that
// is moved, never copied: when the signing ends, no holder is left anywhere, the buffer was
// let go on the pool thread that signed, and it held nothing but zeros when it was freed.
TEST(WindowSigning, ThePasswordLivesInOneBufferWipedWhereverItEnds)
{
    SecretText::setReleaseObserver(&observeSecretRelease);
    struct Case {
        const char* name;
        bool visible;
    };
    for (const Case& c : {Case{"invisible", false}, Case{"visible, placed and finalized", true}}) {
        SCOPED_TRACE(c.name);
        g_secretsReleased = 0;
        g_secretsReleasedOffGuiThread = 0;
        g_secretBytesLeft = 0;
        const int liveBefore = SecretText::liveBuffers();
        {
            WindowFixture f;
            DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("doc.pdf"), threePages()));
            ASSERT_NE(tab, nullptr);
            const QString output = QDir(f.dir()).filePath(QStringLiteral("out.pdf"));
            f.dialogs().saveAnswers = {output};
            f.dialogs().answers = {QMessageBox::No};
            if (c.visible) {
                placeDraft(f, tab, QRectF(60, 60, 160, 50));
                EXPECT_EQ(SecretText::liveBuffers(), liveBefore + 1) << "one holder while the draft waits";
                f.window().finalizeSignature();
                EXPECT_TRUE(QTest::qWaitFor([&] { return !f.window().waitsForPdfiumTurn(); }, kWaitMs));
            } else {
                f.dialogs().execAnswer = signWith(certificates().selfSigned, false);
                f.window().onSignPdf();
            }
            ASSERT_TRUE(waitForSignOutcome(f));
            ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
            EXPECT_EQ(validSignatures(output), 1);
            EXPECT_FALSE(f.window().holdsSignPassword());
            EXPECT_EQ(SecretText::liveBuffers(), liveBefore);
        }
        EXPECT_GT(g_secretsReleased.load(), 0);
        EXPECT_EQ(g_secretsReleasedOffGuiThread.load(), 1) << "the signing task's holder, and only that";
        EXPECT_EQ(g_secretBytesLeft.load(), 0);
    }
    SecretText::setReleaseObserver(nullptr);
}

// The copy of a document with unsaved markup that the signer reads is written on the pool
// like a save: the window goes on painting meanwhile, shows the progress and the wait
// cursor, and takes no input.
TEST(WindowSigning, UnsavedMarkupIsWrittenForTheSignerWhileTheWindowGoesOn)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString input = f.writePdf(QStringLiteral("marked.pdf"), threePages());
    DocTab* tab = f.openAndWait(input);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;

    QSemaphore gate;
    w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    bool returned = false;
    bool ranDuringSigning = false;
    bool saving = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString status;
    QTimer::singleShot(0, &w, [&] {
        ranDuringSigning = !returned;
        saving = w.saveInProgress();
        if (QApplication::overrideCursor())
            cursor = QApplication::overrideCursor()->shape();
        status = w.statusBar()->currentMessage();
        gate.release();
    });
    f.dialogs().execAnswer = signWith(certificates().selfSigned, false);
    const QString output = QDir(f.dir()).filePath(QStringLiteral("marked_signed.pdf"));
    f.dialogs().saveAnswers = {output};
    f.dialogs().answers = {QMessageBox::No};
    w.onSignPdf();
    returned = true;

    EXPECT_TRUE(ranDuringSigning);
    EXPECT_TRUE(saving);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Writing the unsaved changes for signing… ")))
        << status.toStdString();
    ASSERT_TRUE(waitForSignOutcome(f));
    ASSERT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    expectValidSignedFile(output);
    EXPECT_EQ(annotationCount(output, 0), 2);   // the square and the signature widget
    EXPECT_TRUE(tab->modified);
    EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();
}

// A signing result and a failed open that arrive while a save waits for its writing open
// no box then: their boxes come after the save, and take input. The screen is grabbed
// with the signing question up.
TEST(WindowSigning, ResultsArrivingDuringASaveShowTheirBoxesAfterItAnswerable)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* signing = f.openAndWait(f.writePdf(QStringLiteral("contract.pdf"), threePages()));
    DocTab* saved = f.openAndWait(f.writePdf(QStringLiteral("notes.pdf"), threePages()));
    ASSERT_TRUE(signing && saved);
    ASSERT_TRUE(addSquareAnnotation(saved, 0));
    saved->modified = true;
    QStringList askedDuringSave;
    f.dialogs().asked = [&](const QString& title) {
        if (w.saveInProgress())
            askedDuringSave << title;
    };

    // Both results are ready before the save starts, and reach the window only through its
    // event loop: the save's own, if it runs one.
    w.tabWidget()->setCurrentWidget(signing->view);
    f.dialogs().execAnswer = signWith(certificates().selfSigned, false);
    const QString output = QDir(f.dir()).filePath(QStringLiteral("contract_signed.pdf"));
    f.dialogs().saveAnswers = {output};
    w.onSignPdf();
    w.openFile(f.writePdf(QStringLiteral("broken.pdf"), "%PDF-1.7\nnot a document\n"));
    TaskPool::instance()->waitForDone();
    w.tabWidget()->setCurrentWidget(saved->view);

    QSemaphore gate;
    w.setDocumentWriter([&gate](const DocumentWrite& write, QString* error) {
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    QTimer::singleShot(0, &w, [&gate] { gate.release(); });
    f.dialogs().showQuestions = true;
    // Answers the signing question as a user would, with a click, once it shows.
    bool boxDuringSave = false;
    bool answered = false;
    int clicks = 0;
    QTimer clicker;
    clicker.setInterval(20);
    QObject::connect(&clicker, &QTimer::timeout, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        if (++clicks > 50) {   // fifty clicks never got through: out, as a failure
            box->done(QMessageBox::No);
            return;
        }
        boxDuringSave = boxDuringSave || w.saveInProgress();
        if (!answered) {
            box->repaint();   // on the screen before it is grabbed, not only in the widget
            QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            screen.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("signing_result_after_save.png")));
            answered = true;
        }
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    clicker.start();
    w.onSaveFile();
    EXPECT_FALSE(saved->modified);
    EXPECT_TRUE(askedDuringSave.isEmpty()) << askedDuringSave.join(", ").toStdString();

    // After the save: the failed open's box, the signing question, answered Yes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !w.documentTabs().isEmpty() && w.documentTabs().last()->filePath == output; }, kWaitMs));
    clicker.stop();
    EXPECT_FALSE(boxDuringSave);
    EXPECT_EQ(f.dialogs().questions,
              QStringList{"Signing Successful|Document signed successfully.\nOpen the signed file?"});
    ASSERT_EQ(f.dialogs().warnings.size(), 1);
    EXPECT_TRUE(f.dialogs().warnings[0].startsWith(QStringLiteral("Open PDF|Could not open \"broken.pdf\"")));
    EXPECT_EQ(w.documentTabs().size(), 3);   // the broken file's tab went
    expectValidSignedFile(output);
    EXPECT_TRUE(askedDuringSave.isEmpty()) << askedDuringSave.join(", ").toStdString();
}
