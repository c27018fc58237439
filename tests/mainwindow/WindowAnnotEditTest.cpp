// The annotation context menu, "Edit text…" and the "Markup properties" dialog in the
// window under Xvfb, answered through the window's dialogs, and the round trip of those
// edits through Save to other readers.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "AnnotationLayer.h"
#include "AnnotationManager.h"
#include "PdfDocument.h"
#include "NoteInputDialog.h"
#include "PdfBuilder.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfiumMutexHolder.h"
#include "RawPdf.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

// An upper limit and not a delay: QTest::qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 30000;

// The texts keep the menu's order, so comparing the result with a list checks the order of the
// entries too. A separator would add an empty text.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Right-clicks the middle of the page's annotation at index and chooses the entry (none
// for an empty text); returns the menu's entries.
QStringList contextMenu(WindowFixture& f, DocTab* tab, int index, const QString& choice)
{
    // An index outside the list, such as the -1 of indexOfType, ends the call before a menu is
    // raised, and the caller gets an empty list. Only page 0 is looked at.
    const QList<AnnotInfo> annots = annotsNow(f.window(), tab, 0);
    if (index < 0 || index >= annots.size())
        return {};
    QStringList seen;
    // The answer runs while the signal below is being handled, so seen is filled by the time the
    // emit returns.
    f.dialogs().menuAnswer = [&](QMenu* menu) -> QAction* {
        seen = menuTexts(menu);
        for (QAction* action : menu->actions())
            if (action->text() == choice)
                return action;
        // No action stands for a menu closed without a choice.
        return nullptr;
    };
    // Emitting the view's signal leaves out the mouse handling and goes straight to what the
    // window does with a right click at that point.
    emit tab->view->annotationContextRequested(0, annots[index].rect.center(), QPoint());
    // The lambda refers to locals of this function, so it must not stay installed after the
    // return.
    f.dialogs().menuAnswer = nullptr;
    // What was chosen is written at once, or a moment later while the PDFium mutex is held
    // elsewhere.
    EXPECT_TRUE(editsWritten(f.window(), tab));
    return seen;
}

// Gives the first match in the page's list, or -1. The index is a position in that list and can
// change when annotations are edited or deleted, so look it up again after an edit.
int indexOfType(MainWindow& w, DocTab* tab, const QString& type)
{
    const QList<AnnotInfo>& annots = annotsNow(w, tab, 0);
    for (qsizetype i = 0; i < annots.size(); ++i)
        if (annots[i].type == type)
            return int(i);
    return -1;
}

// A dialog laid out in another way gives an empty list: form is then null, and the loop condition
// tests it before asking for rows. Rows without a label are passed over, so the list can be
// shorter than the form.
QStringList formLabels(QDialog* dialog)
{
    QStringList labels;
    auto* form = qobject_cast<QFormLayout*>(dialog->layout());
    for (int row = 0; form && row < form->rowCount(); ++row)
        if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole))
            if (auto* label = qobject_cast<QLabel*>(item->widget()))
                labels << label->text();
    return labels;
}

// Keeps the window alive together with the tab opened in it. The tab is not owned here and must
// not be used once the fixture is gone.
struct Opened {
    WindowFixture f;
    DocTab* tab = nullptr;
};

// A page with a red square (user space 100,500 - 220,580), a sticky note and a text box.
void openMarkedPage(Opened& o, const QString& name)
{
    PdfBuilder b;
    b.addPage(612, 792);
    // User space counts y from the bottom edge. On a page 792 high, 500 to 580 is therefore 212 to
    // 292 below the top, which is where the listed rectangle lies.
    b.addAnnotation(0, 5 /* Square */, QRectF(100, 500, 120, 80), {}, Qt::red);
    o.tab = o.f.openAndWait(o.f.writePdf(name, b.bytes()));
    // ASSERT macros need a function that returns void, which is why the caller's Opened is filled
    // in and not returned. A failed one ends this helper only, not the test that called it.
    ASSERT_NE(o.tab, nullptr);
    ASSERT_TRUE(o.f.waitForPage(0, kWaitMs));
    ASSERT_TRUE(o.tab->annotations->addStickyNote(0, QStringLiteral("Old note"), QStringLiteral("Ann"), 400, 100));
    ASSERT_TRUE(o.tab->annotations->addInlineNote(0, QStringLiteral("Old words"), QString(), false, 12,
                                                  QRectF(100, 600, 120, 22), Qt::black));
    // The two notes were added through the manager and not through the window, so the window's
    // list for the page has to be dropped before it is asked again.
    o.f.window().invalidateAnnotCache(o.tab, 0);
    ASSERT_EQ(annotsNow(o.f.window(), o.tab, 0).size(), 3);
}

}  // namespace

TEST(WindowAnnotEdit, TheMenuAndThePropertiesRowsFollowTheType)
{
    Opened o;
    openMarkedPage(o, QStringLiteral("types.pdf"));
    MainWindow& w = o.f.window();
    struct Case {
        QString type;
        QStringList menu;
        QStringList rows;
    };
    // Fill only where the annotation paints an interior.
    ASSERT_TRUE(o.tab->annotLayer->addAnnotation(0, AnnotTool::Cloud, AnnotStyle(), {}, 300, 300, 400, 360));
    w.invalidateAnnotCache(o.tab, 0);
    // The lists are compared whole and in order, so a fill row offered for a cloud or a note fails
    // just as a missing one for the rectangle does.
    const QStringList shapeRows{"Color", "Width (px)", "Fill", "Fill opacity"};
    const QStringList strokeRows{"Color", "Width (px)"};
    for (const Case& c : {Case{"Rectangle", {"Properties…", "Delete"}, shapeRows},
                          Case{"Cloud", {"Properties…", "Delete"}, strokeRows},
                          Case{"Note", {"Edit text…", "Properties…", "Delete"}, strokeRows},
                          Case{"FreeText", {"Edit text…", "Properties…", "Delete"}, {"Color", "Font size (pt)"}}}) {
        SCOPED_TRACE(c.type.toStdString());
        const int index = indexOfType(w, o.tab, c.type);
        ASSERT_GE(index, 0);
        QStringList rows;
        // The labels are read while the dialog is open, because its widgets need not outlive the
        // call. Rejected then cancels it.
        o.f.dialogs().execAnswer = [&](QDialog* dialog) {
            rows = formLabels(dialog);
            return int(QDialog::Rejected);
        };
        // This call both returns the menu and runs the dialog chosen from it, so rows belongs to
        // this case when it is compared below.
        EXPECT_EQ(contextMenu(o.f, o.tab, index, QStringLiteral("Properties…")), c.menu);
        EXPECT_EQ(o.f.dialogs().executed.last(), QStringLiteral("Markup properties"));
        EXPECT_EQ(rows, c.rows);
        // The right click selects the annotation, and cancelling the dialog leaves it selected.
        EXPECT_EQ(w.selectedAnnotationIndex(), index);
    }
    EXPECT_FALSE(o.tab->modified) << "a cancelled dialog changes nothing";

    // A right click on empty page space clears the selection and shows no menu.
    bool menuShown = false;
    // Set directly because contextMenu clears its own answer when it ends, and here the menu must
    // not be asked for at all.
    o.f.dialogs().menuAnswer = [&](QMenu*) -> QAction* { menuShown = true; return nullptr; };
    // The annotations on this page were placed at x 100 or further right, so the point 10, 10 hits
    // none of them.
    emit o.tab->view->annotationContextRequested(0, QPointF(10, 10), QPoint());
    EXPECT_FALSE(menuShown);
    EXPECT_EQ(w.selectedAnnotationIndex(), -1);
    EXPECT_FALSE(o.tab->view->hasSelectedAnnot());
}

TEST(WindowAnnotEdit, EditTextStartsFromTheNotesAuthorAndARightClickTakesTheTipDown)
{
    Opened o;
    openMarkedPage(o, QStringLiteral("author.pdf"));
    MainWindow& w = o.f.window();
    const int note = indexOfType(w, o.tab, QStringLiteral("Note"));
    ASSERT_GE(note, 0);

    emit o.tab->view->annotationPickRequested(0, annotsNow(w, o.tab, 0).at(note).rect.center());
    ASSERT_NE(w.noteTipLabel(), nullptr);
    // The tip has to be seen first, otherwise its absence after the right click would prove
    // nothing.
    ASSERT_TRUE(w.noteTipLabel()->isVisible());
    // The menu is closed without a choice, so the right click alone has to hide the tip.
    contextMenu(o.f, o.tab, indexOfType(w, o.tab, QStringLiteral("Rectangle")), QString());
    EXPECT_FALSE(w.noteTipLabel()->isVisible());

    QString author;
    QString text;
    o.f.dialogs().execAnswer = [&](QDialog* dialog) {
        // If some other dialog came up, both strings would stay empty and the comparisons below
        // would fail.
        if (auto* input = qobject_cast<NoteInputDialog*>(dialog)) {
            author = input->author();
            text = input->text();
        }
        return int(QDialog::Rejected);
    };
    contextMenu(o.f, o.tab, note, QStringLiteral("Edit text…"));
    EXPECT_EQ(text, QStringLiteral("Old note"));
    EXPECT_EQ(author, QStringLiteral("Ann"));
    EXPECT_FALSE(o.tab->modified);
}

// The properties dialog asked for again and again while the PDFium mutex is held
// elsewhere (a render's slice, a page operation): it opens once, when the mutex comes
// free, for the annotation asked for last; nothing polls meanwhile.
TEST(WindowAnnotEdit, PropertiesAskedWhileTheMutexIsBusyOpenOnceWhenItComesFree)
{
    Opened o;
    openMarkedPage(o, QStringLiteral("busy.pdf"));
    MainWindow& w = o.f.window();
    const int square = indexOfType(w, o.tab, QStringLiteral("Rectangle"));
    const int note = indexOfType(w, o.tab, QStringLiteral("Note"));
    ASSERT_GE(square, 0);
    ASSERT_GE(note, 0);
    QStringList opened;
    o.f.dialogs().execAnswer = [&](QDialog* dialog) {
        opened << formLabels(dialog).join(QLatin1Char(','));
        return int(QDialog::Rejected);
    };
    {
        PdfiumMutexHolder held;
        // Three requests arrive while the mutex is taken. The repeated one for the square must not
        // queue a second dialog, and the one for the note takes the place of both.
        w.editAnnotationProperties(0, square);
        w.editAnnotationProperties(0, square);
        w.editAnnotationProperties(0, note);
        EXPECT_TRUE(opened.isEmpty());
        // The requests must come back at once and leave one pending turn behind, without blocking
        // the GUI thread until the mutex is free.
        EXPECT_TRUE(w.waitsForPdfiumTurn());
        held.release();
        EXPECT_FALSE(held.guiWaited());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.waitsForPdfiumTurn(); }, kWaitMs));
    // Gives a second dialog still waiting in the event queue the chance to open, so that it would
    // show up in the list.
    QCoreApplication::processEvents();
    // The labels tell which annotation the dialog was for: the square's form would also have
    // listed Fill and Fill opacity.
    EXPECT_EQ(opened, QStringList{QStringLiteral("Color,Width (px)")}) << "once, for the note";
    EXPECT_FALSE(o.tab->modified);
}

TEST(WindowAnnotEdit, FillOpacityConvertsBothWaysRoundingHalfAway)
{
    struct Case {
        int alpha, percent;
    };
    // The percentage is alpha * 100 / 255, rounded. 128 gives 50.2 and so 50, 1 gives 0.39 and so
    // 0, and 254 gives 99.6 and so 100.
    for (const Case c : {Case{0, 0}, Case{128, 50}, Case{255, 100}, Case{1, 0}, Case{254, 100}, Case{64, 25}})
        EXPECT_EQ(MainWindow::fillOpacityPercent(c.alpha), c.percent) << c.alpha;
    // Alpha is percent * 255 / 100, rounded. 50 gives exactly 127.5 and goes up to 128, 1 gives
    // 2.55 and so 3, and 75 gives 191.25 and so 191. The round trip is not exact: alpha 254 shows
    // as 100 and would come back as 255.
    for (const Case c : {Case{0, 0}, Case{128, 50}, Case{255, 100}, Case{3, 1}, Case{64, 25}, Case{191, 75}})
        EXPECT_EQ(MainWindow::fillAlphaOfPercent(c.percent), c.alpha) << c.percent;
}

TEST(WindowAnnotEdit, ThePropertiesDialogShowsTheAnnotationsStyleAndTakesAPickedColour)
{
    // A thin rectangle filled at half opacity, as another program writes it.
    RawPdf raw;
    // The objects name each other by number, which follows the order of the add calls: catalog 1,
    // page tree 2, page 3, annotation 4. An object added in between would break these references.
    const int catalog = raw.add("<< /Type /Catalog /Pages 2 0 R >>");
    raw.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>");
    // /IC is the interior colour that makes this a filled square, and the third number of /Border
    // is the line width. The opacity 0.502 times 255 is 128, which the dialog should show as 50
    // percent.
    raw.add("<< /Type /Annot /Subtype /Square /Rect [100 100 300 200] /C [1 0 0] /IC [1 0 0] /CA 0.502"
            " /Border [0 0 0.4] >>");
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("thin.pdf"), raw.build(catalog)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();

    // The starting values differ from those expected, so an answer that never ran cannot pass.
    int shownWidth = -1, shownOpacity = -1;
    bool shownFill = false;
    QString sheetBefore, sheetAfterPick;
    f.dialogs().colorAnswer = [](const QColor&) { return QColor(Qt::green); };
    f.dialogs().execAnswer = [&](QDialog* dialog) {
        const QList<QSpinBox*> boxes = dialog->findChildren<QSpinBox*>();
        // findChildren lists the boxes in the order they joined their parent, so the width is 0
        // and the fill opacity is 1. A box added to the dialog ahead of them would shift both.
        shownWidth = boxes.at(0)->value();
        shownOpacity = boxes.at(1)->value();
        shownFill = dialog->findChild<QCheckBox*>()->isChecked();
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("markupColorButton"));
        sheetBefore = button->styleSheet();
        button->click();
        // colorAnswer is called during the click, so the button already shows the picked colour
        // here.
        sheetAfterPick = button->styleSheet();
        return int(QDialog::Accepted);
    };
    contextMenu(f, tab, 0, QStringLiteral("Properties…"));
    // The box shows whole pixels. A width of 0.4 appears as 1, where plain rounding would have
    // given 0.
    EXPECT_EQ(shownWidth, 1);
    EXPECT_EQ(shownOpacity, 50);
    EXPECT_TRUE(shownFill);
    EXPECT_EQ(sheetBefore, QStringLiteral("background:#ff0000;color:white;"));
    EXPECT_EQ(f.dialogs().colorTitles, QStringList{"Markup color"});
    EXPECT_EQ(sheetAfterPick, QStringLiteral("background:#00ff00;color:white;"));

    ASSERT_EQ(annotsNow(w, tab, 0).size(), 1);
    QColor color;
    float width = 0;
    bool fill = false;
    int fillAlpha = 0;
    // Reads the style back from annotation 0 on page 0 and not from the dialog. Null is passed for
    // the values not wanted.
    ASSERT_TRUE(tab->annotations->readStyle(0, 0, nullptr, &color, &width, nullptr, &fill, &fillAlpha));
    EXPECT_EQ(color.rgb(), QColor(Qt::green).rgb());
    // Writing back the 1 from the box would make the line two and a half times as thick, although
    // only the colour was changed.
    EXPECT_FLOAT_EQ(width, 0.4f) << "a width left as the dialog showed it is not written";
    EXPECT_TRUE(fill);
    EXPECT_EQ(fillAlpha, 128) << "the restyle keeps the fill's opacity";
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(w.selectedAnnotationIndex(), 0);

    // A cancelled colour picker keeps the colour; a cancelled dialog changes nothing.
    tab->modified = false;
    f.dialogs().colorAnswer = nullptr;
    shownOpacity = -1;
    f.dialogs().execAnswer = [&](QDialog* dialog) {
        shownOpacity = dialog->findChildren<QSpinBox*>().at(1)->value();
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("markupColorButton"));
        button->click();
        sheetAfterPick = button->styleSheet();
        return int(QDialog::Rejected);
    };
    contextMenu(f, tab, 0, QStringLiteral("Properties…"));
    EXPECT_EQ(shownOpacity, 50) << "the dialog shows the opacity it wrote";
    // Green is what the first round wrote. The button starts from the annotation's present colour,
    // and the cancelled picker leaves it there.
    EXPECT_EQ(sheetAfterPick, QStringLiteral("background:#00ff00;color:white;"));
    EXPECT_FALSE(tab->modified);
}

TEST(WindowAnnotEdit, EditsSurviveSaveAndReachOtherReaders)
{
    Opened o;
    openMarkedPage(o, QStringLiteral("roundtrip.pdf"));
    MainWindow& w = o.f.window();
    DocTab* tab = o.tab;
    // A second square, to be deleted.
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    w.invalidateAnnotCache(tab, 0);
    const QList<AnnotInfo> before = annotsNow(w, tab, 0);
    ASSERT_EQ(before.size(), 4);
    // The first rectangle in the list is the red one from the file, since the other was added
    // after it.
    const QRectF oldSquare = before[indexOfType(w, tab, QStringLiteral("Rectangle"))].rect;

    // Move the first square 200 right and 100 down.
    emit tab->view->annotationPickRequested(0, oldSquare.center());
    ASSERT_GE(w.selectedAnnotationIndex(), 0);
    // The move is given in user space, where y grows upwards, so -100 means down. The listed
    // rectangles count y from the top, which is why top() grows by 100 below.
    emit tab->view->annotationMoveRequested(0, 200, -100);
    ASSERT_TRUE(editsWritten(w, tab));
    // The index is taken from the selection and not reused from before, since the edit may have
    // changed the annotation's place in the list.
    const int moved = w.selectedAnnotationIndex();
    const QRectF newSquare = annotsNow(w, tab, 0).at(moved).rect;
    EXPECT_NEAR(newSquare.left() - oldSquare.left(), 200, 0.01);
    EXPECT_NEAR(newSquare.top() - oldSquare.top(), 100, 0.01);

    // Restyle it: blue, width 4, fill on.
    o.f.dialogs().colorAnswer = [](const QColor&) { return QColor(Qt::blue); };
    o.f.dialogs().execAnswer = [](QDialog* dialog) {
        dialog->findChild<QPushButton*>(QStringLiteral("markupColorButton"))->click();
        dialog->findChildren<QSpinBox*>().at(0)->setValue(4);
        dialog->findChild<QCheckBox*>()->setChecked(true);
        // Full opacity gives plain blue on the page. A see-through fill would mix with the white
        // and miss the colour test further down.
        dialog->findChildren<QSpinBox*>().at(1)->setValue(100);
        return int(QDialog::Accepted);
    };
    contextMenu(o.f, tab, moved, QStringLiteral("Properties…"));

    // New texts for the sticky note and the text box.
    o.f.dialogs().execAnswer = [](QDialog* dialog) {
        auto* note = qobject_cast<NoteInputDialog*>(dialog);
        // This answer serves both text edits below. Any other dialog is cancelled.
        if (!note)
            return int(QDialog::Rejected);
        // The text box is edited on a single line and the sticky note is not, which tells here
        // which of the two is open.
        note->setTextForTesting(note->isSingleLine() ? QStringLiteral("New words") : QStringLiteral("New note"));
        return int(QDialog::Accepted);
    };
    contextMenu(o.f, tab, indexOfType(w, tab, QStringLiteral("Note")), QStringLiteral("Edit text…"));
    EXPECT_EQ(o.f.dialogs().executed.last(), QStringLiteral("Edit text"));
    contextMenu(o.f, tab, indexOfType(w, tab, QStringLiteral("FreeText")), QStringLiteral("Edit text…"));

    // Delete the second square (the first square in the list is now the other one).
    int other = -1;
    const QList<AnnotInfo> now = annotsNow(w, tab, 0);
    // The restyled square has a blue part of 255, so a limit of 200 picks out the other one
    // wherever it stands in the list.
    for (qsizetype i = 0; i < now.size(); ++i)
        if (now[i].type == QLatin1String("Rectangle") && now[i].color.blue() < 200)
            other = int(i);
    ASSERT_GE(other, 0);
    contextMenu(o.f, tab, other, QStringLiteral("Delete"));
    ASSERT_EQ(annotsNow(w, tab, 0).size(), 3);
    EXPECT_TRUE(tab->modified);

    w.onSaveFile();
    ASSERT_FALSE(tab->modified);
    const QString path = tab->filePath;
    QString report;
    // The saved file is judged by other PDF software from here on, so a mistake that PDFium both
    // writes and accepts would still show.
    EXPECT_TRUE(pdforacle::qpdfCheck(path, &report)) << report.toStdString();
    const QImage page = pdforacle::renderPage(path, 0);
    ASSERT_FALSE(page.isNull());
    page.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("window_annot_edit_saved_pdftoppm.png")));
    // The areas come from listed rectangles in points and are used as pixel positions unchanged,
    // so the picture has to have one pixel for each point. Positions outside the picture are
    // skipped.
    const auto count = [&page](const QRectF& area, auto test) {
        int n = 0;
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x)
                if (page.rect().contains(x, y) && test(page.pixelColor(x, y)))
                    ++n;
        return n;
    };
    const auto blue = [](QColor c) { return c.blue() > 180 && c.red() < 80 && c.green() < 80; };
    const auto marked = [](QColor c) { return c.red() < 200 || c.green() < 200 || c.blue() < 200; };
    // Five points are cut off on each side to keep the border out. For a square of about 120 by 80
    // that leaves some 110 by 70, or 7700 pixels, of which more than 4800 must be blue.
    EXPECT_GT(count(newSquare.adjusted(5, 5, -5, -5), blue), int(newSquare.width() * newSquare.height() / 2))
        << "the moved square, filled blue";
    // The old area is widened by 3 to catch a border painted across its edge. A pixel with any
    // channel under 200 counts as a mark, so faint traces close to white are let pass.
    EXPECT_EQ(count(oldSquare.adjusted(-3, -3, 3, 3), marked), 0) << "nothing at the old place";
    const auto yellow = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 120; };
    // The note was added at 400, 100, and the area searched is the 40 by 40 points above and to
    // the right of that spot.
    EXPECT_GT(count(QRectF(400, 60, 40, 40), yellow), 200) << "the edited sticky note keeps its icon";
    // A text box's words are drawn on the page, so extraction finds them. The sticky note's text
    // is not, and is checked through the annotation's contents below.
    const QString text = pdforacle::extractText(path, 0);
    EXPECT_TRUE(text.contains(QStringLiteral("New words")));
    EXPECT_FALSE(text.contains(QStringLiteral("Old words")));

    // Read as saved, by a document nothing has rendered: a page rendered with its
    // annotations gets appearances in memory, which hide their colours from a listing.
    PdfDocument again;
    ASSERT_TRUE(again.open(path));
    AnnotationManager reader;
    reader.setDocument(again.handle(), path);
    const QList<AnnotInfo> listed = reader.listPageAnnots(0);
    // The manager lets go of the document once the list is taken. The list is a value of its own
    // and stays usable.
    reader.setDocument(nullptr, QString());
    ASSERT_EQ(listed.size(), 3);
    QStringList contents;
    int squares = 0;
    for (const AnnotInfo& info : listed) {
        contents << info.contents;
        if (info.type == QLatin1String("Rectangle")) {
            ++squares;
            EXPECT_EQ(info.color.rgb(), QColor(Qt::blue).rgb());
            EXPECT_NEAR(info.rect.left(), newSquare.left(), 0.5);
        }
    }
    EXPECT_EQ(squares, 1) << "the deleted square is gone";
    EXPECT_TRUE(contents.contains(QStringLiteral("New note")));
    EXPECT_TRUE(contents.contains(QStringLiteral("New words")));
}

TEST(WindowAnnotEdit, ARefusedTextEditKeepsTheNoteTheSelectionAndTheFlag)
{
    Opened o;
    openMarkedPage(o, QStringLiteral("refused.pdf"));
    MainWindow& w = o.f.window();
    const int box = indexOfType(w, o.tab, QStringLiteral("FreeText"));
    ASSERT_GE(box, 0);
    o.f.dialogs().execAnswer = [](QDialog* dialog) {
        qobject_cast<NoteInputDialog*>(dialog)->setTextForTesting(QStringLiteral("New words"));
        return int(QDialog::Accepted);
    };
    // The failure is set for the creation of an annotation, so editing a text box involves making
    // a new one. When that fails the old box must still be there.
    o.tab->annotations->failNextAnnotationCreationForTesting();
    contextMenu(o.f, o.tab, box, QStringLiteral("Edit text…"));

    EXPECT_FALSE(o.tab->modified);
    // Checked first, because an empty message and an empty last error would pass the comparison
    // below as equal.
    EXPECT_FALSE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_EQ(w.statusBar()->currentMessage(), o.tab->annotations->lastError());
    EXPECT_EQ(w.selectedAnnotationIndex(), box);
    // Asked of the manager and not of the window, so the answer does not depend on the list the
    // window keeps for the page.
    const QList<AnnotInfo> after = o.tab->annotations->listPageAnnots(0);
    ASSERT_EQ(after.size(), 3);
    // The same index as before the attempt: the box has kept its place in the list as well as its
    // words.
    EXPECT_EQ(after[box].contents, QStringLiteral("Old words"));
}
