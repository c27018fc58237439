// Markup made in the window: gestures on the tab's view become annotations, shown at once
// by the overlay or by a new page image, kept through Save and read back by other
// readers. Under Xvfb; screenshots are kept as test artifacts.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "GlyphCells.h"
#include "MarkupToolId.h"
#include "NoteInputDialog.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "RawPdf.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// A left-button drag over the view between two page points, as the user makes it.
void drag(PdfGpuView* view, QPointF fromPt, QPointF toPt, bool waitForWrite = true)
{
    const QPointF a = view->pageToWidget(fromPt), b = view->pageToWidget(toPt);
    sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i)
        sendMouse(view, QEvent::MouseMove, a + (b - a) * i / 8.0, Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    // Written at once, or (the PDFium mutex held for a moment elsewhere) a moment later.
    if (waitForWrite)
        EXPECT_TRUE(editsWrittenFor(view));
}

void click(PdfGpuView* view, QPointF pt)
{
    const QPointF a = view->pageToWidget(pt);
    sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
}

void selectTool(WindowFixture& f, MarkupToolId tool)
{
    emit f.window().sidePanelWidget()->annotToolSelected(int(tool));
}

// Pixels of the image within the page rectangle (page points, mapped by toPixel) passing
// the test.
int countPixels(const QImage& image, const QRectF& pageRect, const std::function<QPointF(QPointF)>& toPixel,
                const std::function<bool(QRgb)>& test)
{
    int n = 0;
    for (double y = pageRect.top(); y < pageRect.bottom(); y += 1)
        for (double x = pageRect.left(); x < pageRect.right(); x += 1) {
            const QPoint px = toPixel(QPointF(x + 0.5, y + 0.5)).toPoint();
            if (image.rect().contains(px) && test(image.pixel(px)))
                ++n;
        }
    return n;
}

bool isRed(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

bool isInk(QRgb c)
{
    return qGray(c) < 235;
}

bool isYellow(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) > 160 && qBlue(c) < 140;
}

// What the view shows now, with page points mapped to its pixels.
struct ViewShot {
    QImage image;
    PdfGpuView* view;
    QPointF operator()(QPointF pt) const { return view->pageToWidget(pt) * image.devicePixelRatio(); }
};

ViewShot shoot(PdfGpuView* view)
{
    QApplication::processEvents();
    return {view->grabFramebuffer(), view};
}

// A page image of the renderer at its scale, page points mapped to pixels.
std::function<QPointF(QPointF)> imageMapping(const QImage& image, QSizeF pagePt)
{
    const double s = image.width() / pagePt.width();
    return [s](QPointF pt) { return pt * s; };
}

QByteArray pageWithAnnotation(int subtype, int pages = 1, const QString& contents = QString())
{
    PdfBuilder b;
    for (int i = 0; i < pages; ++i) {
        b.addPage(612, 792);
        b.addText(i, 72, 720, QStringLiteral("Page %1").arg(i + 1));
        if (subtype > 0)
            b.addAnnotation(i, subtype, QRectF(300, 500, 24, 24), {{"Contents", contents}}, QColor(255, 220, 0));
    }
    return b.bytes();
}

// One 612 x 792 page turned by rotate that holds one annotation PDFium draws into the page
// image (the views draw none on such a page): dictionary entries written by hand, with a
// blue appearance, away from where the tests draw; a form field comes with its form.
QByteArray pageHolding(const QByteArray& entries, int rotate, bool form)
{
    RawPdf pdf;
    const int pages = pdf.reserve();
    const int page = pdf.reserve();
    const int content = pdf.addStream({}, "");
    const int appearance = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 60 20]", "0 0 1 rg 0 0 60 20 re f");
    const QByteArray n = QByteArray::number(pdf.add("<< /Type /Annot " + entries + " /Rect [500 20 560 40] /P "
                                                    + QByteArray::number(page) + " 0 R /AP << /N "
                                                    + QByteArray::number(appearance) + " 0 R >> >>"));
    pdf.set(page, "<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 612 792] /Rotate "
                      + QByteArray::number(rotate) + " /Contents " + QByteArray::number(content) + " 0 R /Annots ["
                      + n + " 0 R] >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + QByteArray::number(page) + " 0 R] /Count 1 >>");
    return pdf.build(pdf.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R"
                             + (form ? " /AcroForm << /Fields [" + n + " 0 R] >>" : QByteArray()) + " >>"));
}

bool isBlue(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 90;
}

}  // namespace

TEST(WindowMarkup, StyleChangesFollowTheSidePanel)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const AnnotStyle defaults = w.currentMarkupStyle();
    EXPECT_EQ(defaults.color, QColor(Qt::red));
    EXPECT_EQ(defaults.fillColor.alpha(), 0);
    EXPECT_FLOAT_EQ(defaults.lineWidth, 2.0f);

    struct Case {
        bool fill;
        int pct;
        int alpha;
    };
    for (const Case c : {Case{true, 0, 0}, Case{true, 50, 128}, Case{true, 100, 255}, Case{false, 100, 0},
                         Case{true, 140, 255}}) {
        emit w.sidePanelWidget()->annotStyleChanged(QColor(0, 0, 255), 3.5, c.fill, c.pct);
        const AnnotStyle& s = w.currentMarkupStyle();
        EXPECT_EQ(s.color.rgb(), QColor(0, 0, 255).rgb());
        EXPECT_EQ(s.color.alpha(), 255);
        EXPECT_FLOAT_EQ(s.lineWidth, 3.5f);
        EXPECT_FLOAT_EQ(s.fontSize, 11.0f);
        EXPECT_EQ(s.fillColor.alpha(), c.alpha) << c.fill << " " << c.pct;
        if (c.fill)
            EXPECT_EQ(s.fillColor.rgb(), QColor(0, 0, 255).rgb());
    }
}

TEST(WindowMarkup, ARectangleOnAPlainPageShowsAtOnceWithoutARender)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("plain.pdf"), pageWithAnnotation(0)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    ASSERT_TRUE(w.isOverlayCapable(tab, 0));
    EXPECT_FALSE(tab->renderer->annotationsInBitmap.value(0, true));

    // The cache reads a page once (the overlay's read of the page filled it already).
    w.invalidateAnnotCache(tab, 0);
    f.log.clear();
    EXPECT_TRUE(annotsNow(w, tab, 0).isEmpty());
    EXPECT_TRUE(annotsNow(w, tab, 0).isEmpty());
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] annotsForPage page= 0 cache=MISS count= 0")));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] annotsForPage page= 0 cache=HIT count= 0")));

    selectTool(f, MarkupToolId::Rect);
    EXPECT_EQ(tab->view->tool(), int(MarkupToolId::Rect));
    f.log.clear();
    drag(tab->view, QPointF(100, 150), QPointF(300, 300));

    EXPECT_TRUE(f.log.contains(QStringLiteral("[markup] signal=shapeCommitRequested page= 0 tool= 6")));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] markup FAST path page= 0")));
    EXPECT_FALSE(f.log.contains(QStringLiteral("SLOW path")));
    // No render: the page image stays the one cached, nothing pending.
    EXPECT_FALSE(tab->renderer->cachedImage(0).isNull());
    EXPECT_TRUE(tab->view->pendingShapes().isEmpty());
    EXPECT_TRUE(tab->modified);
    EXPECT_TRUE(w.tabWidget()->tabText(w.tabWidget()->indexOf(tab->view)).startsWith(QStringLiteral("● ")));
    EXPECT_TRUE(tab->pagesToRegenerate.contains(0));
    ASSERT_EQ(tab->view->overlayVisuals().size(), 1);
    EXPECT_EQ(tab->view->overlayVisuals().first().subtype, 5);

    const ViewShot shot = shoot(tab->view);
    shot.image.save(artifact(QStringLiteral("window_markup_fast_rectangle.png")));
    // The red edges along the drag, nothing red in the middle of the box.
    EXPECT_GT(countPixels(shot.image, QRectF(98, 148, 204, 6), shot, isRed), 50);
    EXPECT_GT(countPixels(shot.image, QRectF(98, 148, 6, 154), shot, isRed), 50);
    EXPECT_EQ(countPixels(shot.image, QRectF(150, 200, 100, 50), shot, isRed), 0);

    // The edit dropped the cache entry; the annotation is listed.
    f.log.clear();
    ASSERT_EQ(annotsNow(w, tab, 0).size(), 1);
    EXPECT_TRUE(f.log.contains(QStringLiteral("cache=MISS count= 1")));

    // The strip draws the page's markups over an image without them.
    w.toggleContinuous(true);
    ContinuousView* strip = w.continuousViewWidget();
    strip->setZoom(0.8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->hasPageImage(0); }, kWaitMs));
    ASSERT_EQ(strip->pageMarkups(0).size(), 1);
    EXPECT_EQ(strip->pageMarkups(0).first().subtype, 5);
    const QImage stripImage = strip->pageImage(0).toImage();
    EXPECT_EQ(countPixels(stripImage, QRectF(98, 148, 204, 6), imageMapping(stripImage, QSizeF(612, 792)), isRed), 0)
        << "the strip's image has the rectangle drawn in as well";
    const QImage grabbed = strip->viewport()->grab().toImage();
    grabbed.save(artifact(QStringLiteral("window_markup_strip_rectangle.png")));
    w.toggleContinuous(false);
}

TEST(WindowMarkup, ARectangleDragCutShortByATabSwitchLeavesNothingBehind)
{
    WindowFixture f;
    DocTab* first = f.openAndWait(f.writePdf(QStringLiteral("first.pdf"), pageWithAnnotation(0)));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    selectTool(f, MarkupToolId::Rect);
    PdfGpuView* view = first->view;
    QSignalSpy committed(view, &PdfGpuView::shapeCommitRequested);
    // The button goes down and the mouse moves: the dashed outline is drawn.
    const QPointF a = view->pageToWidget(QPointF(100, 150)), b = view->pageToWidget(QPointF(300, 300));
    sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(view->gestureUnderWay());

    // Another tab comes up before the button does, and the first one is shown again.
    DocTab* second = f.openAndWait(f.writePdf(QStringLiteral("second.pdf"), pageWithAnnotation(0)));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(w.currentTab(), second);
    EXPECT_FALSE(view->gestureUnderWay());
    w.tabWidget()->setCurrentWidget(first->view);
    QApplication::processEvents();
    EXPECT_FALSE(first->view->gestureUnderWay());
    // A move and a release now make no rectangle of the drag begun before.
    sendMouse(first->view, QEvent::MouseMove, a, Qt::NoButton, Qt::LeftButton);
    sendMouse(first->view, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(committed.count(), 0);
}

TEST(WindowMarkup, ANoteIconIsDrawnOnceInTheViewAndInTheStrip)
{
    WindowFixture f;
    DocTab* tab =
        f.openAndWait(f.writePdf(QStringLiteral("notes.pdf"), pageWithAnnotation(1 /* Text */, 3, "note")));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    ASSERT_TRUE(w.isOverlayCapable(tab, 0));

    // The page image leaves the icon out; the overlay draws it.
    const QRectF icon(300, 792 - 524, 24, 24);
    const QImage page = tab->renderer->cachedImage(0);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(countPixels(page, icon, imageMapping(page, QSizeF(612, 792)), isInk), 0);
    ASSERT_EQ(tab->view->overlayVisuals().size(), 1);
    EXPECT_EQ(tab->view->overlayVisuals().first().subtype, 1);

    // Page 1 reaches the strip before the window ever looked at it, drawn with its icon;
    // once it is the current page its image is made again without it.
    w.toggleContinuous(true);
    ContinuousView* strip = w.continuousViewWidget();
    strip->setZoom(0.8);
    strip->scrollToPage(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->currentPage == 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return strip->hasPageImage(1) && !tab->renderer->annotationsInBitmap.value(1, true); }, kWaitMs));
    EXPECT_EQ(strip->pageMarkups(1).size(), 1);
    const QImage stripImage = strip->pageImage(1).toImage();
    EXPECT_EQ(countPixels(stripImage, icon, imageMapping(stripImage, QSizeF(612, 792)), isInk), 0)
        << "the strip shows the icon drawn in and by the overlay";
    strip->viewport()->grab().save(artifact(QStringLiteral("window_markup_strip_note.png")));
    w.toggleContinuous(false);
}

TEST(WindowMarkup, ARectangleOnAPageWithALinkShowsPendingThenTheNewImage)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("link.pdf"), pageWithAnnotation(2 /* Link */)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    ASSERT_FALSE(w.isOverlayCapable(tab, 0));
    // Viewing the page changes nothing in it; the rectangle does.
    EXPECT_FALSE(tab->pagesToRegenerate.contains(0));

    selectTool(f, MarkupToolId::Rect);
    f.log.clear();
    // Drawn in a turn of the PDFium mutex the test holds (the window's shares it): written
    // at once, and the page's new image cannot come before the turn ends.
    QList<PendingShape> drawnPending;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const PdfiumTurn turn;
            if (!turn)
                return false;
            drag(tab->view, QPointF(100, 150), QPointF(300, 300), false);
            drawnPending = tab->view->pendingShapes();
            return true;
        },
        kWaitMs));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] markup SLOW path (overlay incapable) page= 0")));
    ASSERT_EQ(drawnPending.size(), 1);
    EXPECT_EQ(drawnPending.first().tool, int(AnnotTool::Rectangle));
    EXPECT_TRUE(tab->view->overlayVisuals().isEmpty());
    EXPECT_TRUE(tab->pagesToRegenerate.contains(0));
    EXPECT_TRUE(tab->modified);
    const ViewShot pending = shoot(tab->view);
    EXPECT_GT(countPixels(pending.image, QRectF(98, 148, 204, 6), pending, isRed), 50);

    // The view keeps drawing the pending shape over the new image until the page changes.
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    const QImage page = tab->renderer->cachedImage(0);
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(countPixels(page, QRectF(98, 148, 204, 6), imageMapping(page, QSizeF(612, 792)), isRed), 50)
        << "the new page image has the rectangle drawn in";
    shoot(tab->view).image.save(artifact(QStringLiteral("window_markup_slow_rectangle.png")));
}

TEST(WindowMarkup, NotesAndTextBoxesGoThroughTheNoteDialog)
{
    EXPECT_EQ(MainWindow::textBoxRect(QRectF(10, 20, 200, 50), QStringLiteral("0123456789")),
              QRectF(10, 20, 61, 18));
    EXPECT_EQ(MainWindow::textBoxRect(QRectF(10, 20, 5, 5), QStringLiteral("ab")).width(), 24.0);
    EXPECT_EQ(MainWindow::textBoxRect(QRectF(10, 20, 5, 5), QString()).width(), 24.0);

    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("note.pdf"), pageWithAnnotation(0)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();

    QStringList titles;
    bool multiLine = false;
    const auto answer = [&](QString text, QString author, int result) {
        f.dialogs().execAnswer = [&, text, author, result](QDialog* dialog) {
            auto* note = qobject_cast<NoteInputDialog*>(dialog);
            titles << dialog->windowTitle();
            multiLine = note && !note->isSingleLine();
            if (note) {
                note->setTextForTesting(text);
                note->setAuthorForTesting(author);
            }
            return result;
        };
    };

    // Cancelled: nothing changes.
    selectTool(f, MarkupToolId::Note);
    answer(QStringLiteral("never"), QString(), QDialog::Rejected);
    click(tab->view, QPointF(200, 300));
    EXPECT_EQ(titles.value(0), QStringLiteral("Add Note"));
    EXPECT_FALSE(tab->modified);
    EXPECT_TRUE(annotsNow(w, tab, 0).isEmpty());

    // A failing note leaves the tab as it was and says why.
    tab->annotations->failNextAnnotationCreationForTesting();
    answer(QStringLiteral("lost"), QString(), QDialog::Accepted);
    click(tab->view, QPointF(200, 300));
    EXPECT_FALSE(tab->modified);
    EXPECT_FALSE(tab->annotations->lastError().isEmpty());
    EXPECT_EQ(w.statusBar()->currentMessage(), tab->annotations->lastError());
    EXPECT_TRUE(annotsNow(w, tab, 0).isEmpty());

    // Accepted: the page is rendered again with the yellow icon at the clicked point.
    answer(QStringLiteral("hello"), QStringLiteral("tester"), QDialog::Accepted);
    f.log.clear();
    click(tab->view, QPointF(200, 300));
    EXPECT_TRUE(multiLine);
    EXPECT_TRUE(tab->modified);
    EXPECT_TRUE(f.log.contains(QStringLiteral("[markup] request re-render page= 0")));
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    const QList<AnnotInfo>& notes = annotsNow(w, tab, 0);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().contents, QStringLiteral("hello"));
    EXPECT_EQ(notes.first().author, QStringLiteral("tester"));
    const QImage page = tab->renderer->cachedImage(0);
    ASSERT_FALSE(page.isNull());
    // The icon's lower-left corner is the clicked point.
    EXPECT_GT(countPixels(page, QRectF(200, 262, 38, 36), imageMapping(page, QSizeF(612, 792)), isYellow), 200);
    shoot(tab->view).image.save(artifact(QStringLiteral("window_markup_note.png")));

    // A text box: one line, as wide as its ten code units ask (61 points) and, since ten
    // digits of Helvetica at 11 points run longer, reaching 4 points past the text.
    selectTool(f, MarkupToolId::Text);
    answer(QStringLiteral("0123456789"), QString(), QDialog::Accepted);
    drag(tab->view, QPointF(100, 500), QPointF(400, 560));
    EXPECT_EQ(titles.last(), QStringLiteral("Add text"));
    EXPECT_FALSE(multiLine);
    const QList<AnnotInfo>& all = annotsNow(w, tab, 0);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.last().contents, QStringLiteral("0123456789"));
    EXPECT_NEAR(all.last().rect.left(), 100, 1.0);
    EXPECT_NEAR(all.last().rect.top(), 500, 1.0);
    EXPECT_NEAR(all.last().rect.width(), 4 + 10 * 0.556 * 11 + 4, 1.0);
    EXPECT_NEAR(all.last().rect.height(), 18, 1.0);

    // Japanese: drawn with an installed font that has its glyphs, 11 points a glyph, on a
    // baseline 2 points above the box's bottom.
    answer(QString::fromUtf8("日本語"), QString(), QDialog::Accepted);
    f.log.clear();
    drag(tab->view, QPointF(100, 600), QPointF(400, 660));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->renderer->cachedImage(0).isNull(); }, kWaitMs));
    const QImage japanese = tab->renderer->cachedImage(0);
    ASSERT_FALSE(japanese.isNull());
    expectDistinctGlyphs(japanese, 104, 604, 11, japanese.width() / 612.0, 3);
    shoot(tab->view).image.save(artifact(QStringLiteral("window_markup_textbox_japanese.png")));
}

TEST(WindowMarkup, TheNoteTipShowsTheAuthorAndTextAsPlainText)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.showNoteTip(QStringLiteral("<b>bold</b>"), QStringLiteral("tester"));
    QLabel* tip = w.noteTipLabel();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    EXPECT_EQ(tip->text(), QStringLiteral("tester:\n<b>bold</b>"));
    w.showNoteTip(QStringLiteral("only text"), QString());
    EXPECT_EQ(tip->text(), QStringLiteral("only text"));
    w.showNoteTip(QString(), QStringLiteral("tester"));
    EXPECT_FALSE(tip->isVisible());

    // A tooltip left standing over another application's window would hide it: leaving
    // the application takes the tip down, coming back does not bring it up again.
    w.showNoteTip(QStringLiteral("still here"), QString());
    ASSERT_TRUE(tip->isVisible());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(tip->isVisible());
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(tip->isVisible());
}

TEST(WindowMarkup, TheToolGridShowsTheCurrentTabsTool)
{
    WindowFixture f;
    DocTab* a = f.openAndWait(f.writePdf(QStringLiteral("a.pdf"), pageWithAnnotation(0)));
    DocTab* b = f.openAndWait(f.writePdf(QStringLiteral("b.pdf"), pageWithAnnotation(0)));
    ASSERT_TRUE(a && b);
    QTabWidget* tabs = f.window().tabWidget();
    QHash<QString, QPushButton*> buttons;
    for (QPushButton* button : f.window().sidePanelWidget()->findChildren<QPushButton*>())
        buttons.insert(button->text(), button);
    const auto marked = [&] {
        QStringList out;
        for (auto it = buttons.cbegin(); it != buttons.cend(); ++it)
            if (it.value()->styleSheet().startsWith(QStringLiteral("background:#2d7dd2")))
                out << it.key();
        return out;
    };

    tabs->setCurrentWidget(a->view);
    buttons.value(QStringLiteral("Ellipse"))->click();
    ASSERT_EQ(a->view->tool(), int(MarkupToolId::Ellipse));
    tabs->setCurrentWidget(b->view);
    EXPECT_EQ(marked(), QStringList{QStringLiteral("Select")});
    buttons.value(QStringLiteral("Line"))->click();
    buttons.value(QStringLiteral("Select"))->click();
    tabs->setCurrentWidget(a->view);
    EXPECT_EQ(marked(), QStringList{QStringLiteral("Ellipse")});
    EXPECT_EQ(a->view->tool(), int(MarkupToolId::Ellipse));
    EXPECT_EQ(b->view->tool(), int(MarkupToolId::Select));
}

TEST(WindowMarkup, InContinuousModeTheStatusBarSaysWhereTheToolsDraw)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("a.pdf"), PdfBuilder::pagesOfSize(3, 612, 792)));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    const QString notice =
        QStringLiteral("Markup tools draw in the single-page view: switch Continuous off (C) to use them");
    ContinuousView* strip = w.continuousViewWidget();
    const auto pressOnStrip = [&](Qt::KeyboardModifiers mods) {
        const QPointF at(strip->viewport()->width() / 2.0, strip->viewport()->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, strip->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, mods);
        QApplication::sendEvent(strip->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, strip->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, mods);
        QApplication::sendEvent(strip->viewport(), &release);
    };

    // Single-page view: a tool says nothing.
    selectTool(f, MarkupToolId::Rect);
    EXPECT_NE(w.statusBar()->currentMessage(), notice);
    // The strip shown with a tool chosen, a tool chosen in the strip, a drag begun there.
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    EXPECT_EQ(w.statusBar()->currentMessage(), notice);
    w.statusBar()->clearMessage();
    selectTool(f, MarkupToolId::Ellipse);
    EXPECT_EQ(w.statusBar()->currentMessage(), notice);
    w.statusBar()->clearMessage();
    pressOnStrip(Qt::NoModifier);
    EXPECT_EQ(w.statusBar()->currentMessage(), notice);
    // Not for a Ctrl+drag (the text selection) nor without a tool.
    w.statusBar()->clearMessage();
    pressOnStrip(Qt::ControlModifier);
    EXPECT_NE(w.statusBar()->currentMessage(), notice);
    selectTool(f, MarkupToolId::Select);
    w.statusBar()->clearMessage();
    pressOnStrip(Qt::NoModifier);
    EXPECT_NE(w.statusBar()->currentMessage(), notice);
}

TEST(WindowMarkup, RefreshingATabWithoutAnOpenDocumentClearsTheOverlay)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("gone.pdf"), pageWithAnnotation(1, 1, "x")));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    ASSERT_EQ(tab->view->overlayVisuals().size(), 1);
    // A reload that fails keeps the document open: the tab is left without one by hand,
    // once nothing reads it any more.
    TaskPool::instance()->waitForDone();
    tab->renderer->setDocument(nullptr);
    tab->document->close();
    tab->overlayCapable.clear();
    f.window().refreshOverlay(tab, 0);
    EXPECT_TRUE(tab->view->overlayVisuals().isEmpty());
    EXPECT_TRUE(tab->overlayCapable.isEmpty());
}

TEST(WindowMarkup, SavedMarkupIsReadBackByTheWindowAndByOtherReaders)
{
    WindowFixture f;
    PdfBuilder b;
    b.addPage(612, 792);
    b.addPage(612, 792);
    b.addText(1, 72, 700, QStringLiteral("Linked page"));
    b.addAnnotation(1, 2 /* Link */, QRectF(72, 690, 120, 20));
    const QString path = f.writePdf(QStringLiteral("roundtrip.pdf"), b.bytes());
    const QImage linkPageBefore = pdforacle::renderPage(path, 1);
    ASSERT_FALSE(linkPageBefore.isNull());

    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    // Page 1 is only looked at.
    w.onPageChanged(1);
    ASSERT_TRUE(f.waitForPage(1, kWaitMs));
    f.log.clear();
    w.onPageChanged(0);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));

    selectTool(f, MarkupToolId::Rect);
    drag(tab->view, QPointF(100, 100), QPointF(300, 250));
    selectTool(f, MarkupToolId::Freehand);
    drag(tab->view, QPointF(100, 400), QPointF(400, 420));
    f.dialogs().execAnswer = [](QDialog* dialog) {
        auto* note = qobject_cast<NoteInputDialog*>(dialog);
        note->setTextForTesting(note->isSingleLine() ? QStringLiteral("Boxed words") : QStringLiteral("A note"));
        return int(QDialog::Accepted);
    };
    selectTool(f, MarkupToolId::Note);
    click(tab->view, QPointF(450, 200));
    selectTool(f, MarkupToolId::Text);
    click(tab->view, QPointF(100, 600));
    ASSERT_EQ(annotsNow(w, tab, 0).size(), 4);

    w.onSaveFile();
    ASSERT_FALSE(tab->modified);

    QString report;
    EXPECT_TRUE(pdforacle::qpdfCheck(path, &report)) << report.toStdString();
    const QImage page = pdforacle::renderPage(path, 0);
    ASSERT_FALSE(page.isNull());
    const auto same = [](QPointF pt) { return pt; };
    EXPECT_GT(countPixels(page, QRectF(98, 98, 204, 6), same, isRed), 50) << "rectangle";
    EXPECT_GT(countPixels(page, QRectF(95, 395, 310, 30), same, isRed), 50) << "stroke";
    EXPECT_GT(countPixels(page, QRectF(450, 162, 40, 38), same, isYellow), 200) << "note icon";
    page.save(artifact(QStringLiteral("window_markup_saved_pdftoppm.png")));
    EXPECT_TRUE(pdforacle::extractText(path, 0).contains(QStringLiteral("Boxed words")));
    const QImage linkPageAfter = pdforacle::renderPage(path, 1);
    EXPECT_EQ(linkPageAfter, linkPageBefore) << "a page only viewed renders differently after Save";

    // The file opened again lists and draws every markup.
    f.log.clear();
    DocTab* again = f.openAndWait(path);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    const QList<AnnotInfo> listed = annotsNow(w, again, 0);
    ASSERT_EQ(listed.size(), 4);
    QStringList texts;
    for (const AnnotInfo& info : listed)
        texts << info.contents;
    // The colours as saved, read by a document nothing has rendered: a page rendered with
    // its annotations gets appearances in memory, which hide their colours from a listing.
    {
        PdfDocument saved;
        ASSERT_TRUE(saved.open(path));
        AnnotationManager reader;
        reader.setDocument(saved.handle(), path);
        int reds = 0;
        for (const AnnotInfo& info : reader.listPageAnnots(0))
            reds += info.color.red() > 200 && info.color.green() < 50 ? 1 : 0;
        reader.setDocument(nullptr, QString());
        EXPECT_GE(reds, 2);
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("A note")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Boxed words")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->view->hasImage() && !again->view->isLoading(); }, kWaitMs));
    const ViewShot shot = shoot(again->view);
    shot.image.save(artifact(QStringLiteral("window_markup_reopened.png")));
    EXPECT_GT(countPixels(shot.image, QRectF(98, 98, 204, 6), shot, isRed), 50);
    EXPECT_GT(countPixels(shot.image, QRectF(95, 395, 310, 30), shot, isRed), 50);
    EXPECT_GT(countPixels(shot.image, QRectF(450, 162, 40, 38), shot, isYellow), 200);
}

// The program runs with VELMORA_DUMP set (see CMakeLists.txt).
TEST(WindowMarkup, ADumpFollowsEachShapeCommit)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("VELMORA_DUMP"));
    const QString dump = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("markup_debug.pdf"));
    QFile::remove(dump);
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("dump.pdf"), pageWithAnnotation(0)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    selectTool(f, MarkupToolId::Ellipse);
    drag(tab->view, QPointF(100, 100), QPointF(200, 200));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[dump] saved markup_debug.pdf ok= true annots= 1")));
    EXPECT_EQ(annotationCount(dump, 0), 1);
    QFile::remove(dump);
}

// On a page whose annotations PDFium draws, every edit shows exactly the page as it now is:
// nothing of the annotation before the edit stays on screen.
TEST(WindowMarkup, EditsOnAPageWithALinkAFieldOrANoteShowOnlyTheNewState)
{
    struct Case {
        const char* name;
        QByteArray entries;
        int rotate;
        bool form;
        bool pdfiumDraws;   // the page's annotations are drawn into its image
    };
    const Case cases[] = {
        {"link", "/Subtype /Link /Border [0 0 0]", 0, false, true},
        {"field", "/Subtype /Widget /FT /Tx /T (name) /F 4", 90, true, true},
        // This program's own (its unique id): the views draw it.
        {"note", "/Subtype /Text /Contents (hello) /VLUID (1_1)", 270, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("held.pdf"), pageHolding(c.entries, c.rotate, c.form)));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0, kWaitMs));
        MainWindow& w = f.window();
        ASSERT_EQ(w.isOverlayCapable(tab, 0), !c.pdfiumDraws);
        // A page the views draw the annotations of needs no new image, except for text
        // boxes, whose text is page content.
        const auto edited = [&](const std::function<void()>& edit, bool rendered = false) {
            f.log.clear();
            edit();
            if (c.pdfiumDraws || rendered)
                EXPECT_TRUE(f.waitForPage(0, kWaitMs));
            return shoot(tab->view);
        };
        const auto count = [](const ViewShot& shot, QRectF band, bool (*test)(QRgb)) {
            return countPixels(shot.image, band, shot, test);
        };
        const QRectF topEdge(96, 146, 208, 8), movedTopEdge(96, 246, 208, 8);

        selectTool(f, MarkupToolId::Rect);
        ViewShot shot = edited([&] { drag(tab->view, QPointF(100, 150), QPointF(300, 300)); });
        EXPECT_GT(count(shot, topEdge, isRed), 50) << "drawn";

        selectTool(f, MarkupToolId::Select);
        click(tab->view, QPointF(101, 200));
        ASSERT_GE(w.selectedAnnotationIndex(), 0);
        shot = edited([&] { emit tab->view->annotationMoveRequested(0, 0, -100); });
        EXPECT_EQ(count(shot, topEdge, isRed), 0) << "moved away";
        EXPECT_GT(count(shot, movedTopEdge, isRed), 50) << "moved to";
        shot.image.save(artifact(QStringLiteral("window_markup_moved_%1.png").arg(c.name)));

        f.dialogs().colorAnswer = [](const QColor&) { return QColor(Qt::blue); };
        f.dialogs().execAnswer = [](QDialog* dialog) {
            dialog->findChild<QPushButton*>(QStringLiteral("markupColorButton"))->click();
            return int(QDialog::Accepted);
        };
        shot = edited([&] { w.editAnnotationProperties(0, w.selectedAnnotationIndex()); });
        EXPECT_EQ(count(shot, movedTopEdge, isRed), 0) << "restyled";
        EXPECT_GT(count(shot, movedTopEdge, isBlue), 50) << "restyled";

        shot = edited([&] { w.deleteSelectedAnnotation(0, w.selectedAnnotationIndex()); });
        EXPECT_EQ(count(shot, movedTopEdge, isBlue) + count(shot, movedTopEdge, isRed), 0) << "deleted";

        // A text box and a new, shorter text for it.
        const auto answer = [&](const QString& text) {
            f.dialogs().execAnswer = [text](QDialog* dialog) {
                if (auto* note = qobject_cast<NoteInputDialog*>(dialog))
                    note->setTextForTesting(text);
                return int(QDialog::Accepted);
            };
        };
        answer(QStringLiteral("WWWWWWWWWWWW"));
        shot = edited([&] { emit tab->view->textBoxRequested(0, QRectF(100, 500, 10, 10)); }, true);
        const QRectF tail(140, 500, 40, 18);
        EXPECT_GT(count(shot, tail, isInk), 20) << "typed";
        answer(QStringLiteral("ii"));
        shot = edited([&] { w.editTextAnnotation(0, annotsNow(w, tab, 0).size() - 1); }, true);
        EXPECT_EQ(count(shot, tail, isInk), 0) << "edited";
        shot.image.save(artifact(QStringLiteral("window_markup_edited_%1.png").arg(c.name)));
    }
}

// A rectangle filled at 50 % over black shows the black through it, whoever draws it: the
// view's overlay on a plain page, PDFium on a page with a link, and the overlay once more
// for a rectangle drawn while another thread held the PDFium mutex (shown pending, then
// written from the queue: drawn once, not pending and written on top of each other).
TEST(WindowMarkup, AHalfFillShowsWhatLiesUnderIt)
{
    enum class Case { Plain, Link, Queued };
    for (const Case c : {Case::Plain, Case::Link, Case::Queued}) {
        const char* name = c == Case::Plain ? "plain" : c == Case::Link ? "link" : "queued";
        SCOPED_TRACE(name);
        PdfBuilder b;
        b.addPage(612, 792);
        b.addRect(0, QRectF(100, 542, 100, 150), Qt::black);   // under the left half
        if (c == Case::Link)
            b.addAnnotation(0, 2 /* Link */, QRectF(500, 20, 60, 20));
        WindowFixture f;
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("under.pdf"), b.bytes()));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0, kWaitMs));
        MainWindow& w = f.window();
        emit w.sidePanelWidget()->annotStyleChanged(QColor(255, 0, 0), 2, true, 50);
        selectTool(f, MarkupToolId::Rect);
        f.log.clear();
        if (c == Case::Queued) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.isOverlayCapable(tab, 0); }, kWaitMs));
            PdfiumMutexHolder held;
            drag(tab->view, QPointF(100, 100), QPointF(300, 250), false);
            ASSERT_EQ(tab->queuedEdits.size(), 1);
            held.release();
            ASSERT_TRUE(editsWritten(w, tab));
            EXPECT_TRUE(tab->view->pendingShapes().isEmpty()) << "drawn from its record alone";
        } else {
            drag(tab->view, QPointF(100, 100), QPointF(300, 250));
        }
        if (c == Case::Link)
            ASSERT_TRUE(f.waitForPage(0, kWaitMs));
        const ViewShot shot = shoot(tab->view);
        const QColor overBlack = shot.image.pixelColor(shot(QPointF(150, 175)).toPoint());
        const QColor overWhite = shot.image.pixelColor(shot(QPointF(250, 175)).toPoint());
        EXPECT_NEAR(overBlack.red(), 128, 24) << qPrintable(overBlack.name());
        EXPECT_LT(overBlack.green() + overBlack.blue(), 48) << qPrintable(overBlack.name());
        EXPECT_GT(overWhite.red(), 230) << qPrintable(overWhite.name());
        EXPECT_NEAR(overWhite.green(), 127, 24) << qPrintable(overWhite.name());
        w.grab().save(artifact(QStringLiteral("window_markup_half_fill_%1.png").arg(QLatin1String(name))));
    }
}

// A document saved again and again, a rectangle each time, grows by about a rectangle a
// save: nothing is written twice.
TEST(WindowMarkup, ASavedAgainAndAgainFileGrowsOnlyByWhatChanged)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.resize(1000, 900);
    w.show();
    const QString path = f.writePdf(QStringLiteral("again.pdf"), PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(f.waitForPage(0));
    qint64 previous = QFileInfo(path).size();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        drawRectangle(f, tab, {100.0 + 20 * round, 100}, {200.0 + 20 * round, 180});
        ASSERT_TRUE(tab->modified);
        ASSERT_TRUE(editsWritten(w, tab));
        w.onSaveFile();
        ASSERT_FALSE(tab->modified);
        const qint64 size = QFileInfo(path).size();
        EXPECT_GT(size, previous);
        EXPECT_LT(size - previous, 4 * 1024) << "a rectangle should cost well under 4 KiB";
        previous = size;
        ASSERT_TRUE(f.waitForPage(0));
    }
    EXPECT_EQ(annotationCount(path, 0), 4);
    EXPECT_TRUE(pdforacle::qpdfCheck(path));
}
