/*
 * Drives the markup tools and the comment list of ThumbnailPanel through their child widgets and
 * checks what the panel shows and signals. Two fixtures build a fresh panel for each test, look up
 * its widgets by text or object name and attach signal spies before anything is touched. The
 * markup tests click tools, change style controls and answer the modal colour dialog. The comment
 * tests feed the panel records and progress values, then read the rows back. Both also check that
 * calls made from outside the panel are not reported back as user actions.
 */
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PanelTestSupport.h"
#include "QtPrinters.h"

namespace {

struct MarkupToolsTest : ::testing::Test {
    // The spies attach once the panel is fully built, so they count only what happens after
    // construction. Buttons are keyed by their text; the colour button has an empty text and
    // therefore sits under the empty key, where marked() also meets it.
    MarkupToolsTest() : tool(&panel, &ThumbnailPanel::annotToolSelected), style(&panel, &ThumbnailPanel::annotStyleChanged)
    {
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            buttons.insert(b->text(), b);
    }
    // Returns the texts of the buttons whose style sheet equals the highlight string exactly, so
    // any change to that string in the panel must be repeated here. Buttons without the highlight
    // must have no sheet at all, apart from the colour button, which shows its colour that way.
    // The hash gives no fixed order, so compare the result with at most one name.
    QStringList marked() const
    {
        QStringList out;
        for (auto it = buttons.cbegin(); it != buttons.cend(); ++it) {
            const QString sheet = it.value()->styleSheet();
            if (sheet == QStringLiteral("background:#2d7dd2; color:white; font-weight:bold;")) {
                out.append(it.key());
            } else if (it.value()->objectName() != QStringLiteral("markupColorButton")) {
                EXPECT_TRUE(sheet.isEmpty()) << it.key().toStdString();
            }
        }
        return out;
    }
    QList<QVariant> lastStyle() const { return style.isEmpty() ? QList<QVariant>() : style.last(); }
    // Builds the expected signal arguments in signal order: colour, width, fill, opacity in
    // percent. The types matter, because the lists are compared as variants: the width is a double
    // and the percentage an int.
    static QList<QVariant> styleOf(QColor c, double w, bool fill, int pct) { return {c, w, fill, pct}; }
    // The answer has to be scheduled before the click, because the click does not return until the
    // modal dialog is closed. The timer behind whenOpen() fires inside the dialog's own event
    // loop, and on return the dialog has been accepted or rejected.
    void pickColour(bool accept, QColor colour = QColor())
    {
        whenOpen<QColorDialog>([accept, colour](QColorDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Markup color"));
            if (accept) {
                dialog->setCurrentColor(colour);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        colorButton()->click();
    }
    QPushButton* colorButton() { return panel.findChild<QPushButton*>(QStringLiteral("markupColorButton")); }

    ThumbnailPanel panel;
    QSignalSpy tool;
    QSignalSpy style;
    QHash<QString, QPushButton*> buttons;
};

// Position i in the list maps to row i / 2 and column i % 2, so Cloud at 5 is expected in row 2,
// column 1. The buttons are not checkable, which is why the mark is read from the style sheet and
// not from a checked state.
TEST_F(MarkupToolsTest, GridPlacesTenToolsTwoToARowAndMarksTheClickedOne)
{
    const QStringList order{"Select", "Line", "Arrow", "Rect", "Ellipse", "Cloud", "Text", "Note", "Freehand", "Highlight"};
    auto* grid = qobject_cast<QGridLayout*>(buttons.value("Select")->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < order.size(); ++i) {
        QLayoutItem* cell = grid->itemAtPosition(i / 2, i % 2);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(cell->widget())->text(), order[i]);
        EXPECT_FALSE(buttons.value(order[i])->isCheckable());
        EXPECT_EQ(buttons.value(order[i])->height(), 24);
    }
    EXPECT_EQ(marked(), QStringList{"Select"});
    EXPECT_TRUE(tool.isEmpty());
    EXPECT_TRUE(style.isEmpty());

    buttons.value("Cloud")->click();
    EXPECT_EQ(marked(), QStringList{"Cloud"});
    buttons.value("Cloud")->click();
    buttons.value("Note")->click();
    ASSERT_EQ(tool.size(), 3);
    // The signal carries a tool number that is not the grid position: Cloud stands at position 5
    // but reports 6, and Note stands at 7 but reports 1. Clicking Cloud twice reports it twice,
    // which gives three signals in total.
    EXPECT_EQ(tool.at(0).first().toInt(), 6);
    EXPECT_EQ(tool.at(1).first().toInt(), 6);
    EXPECT_EQ(tool.at(2).first().toInt(), 1);

    // A number that belongs to no button removes the old mark and sets no new one, both above the
    // range and below zero.
    panel.setActiveTool(42);
    EXPECT_TRUE(marked().isEmpty());
    panel.setActiveTool(-1);
    EXPECT_TRUE(marked().isEmpty());
    panel.setActiveTool(0);
    EXPECT_EQ(marked(), QStringList{"Select"});
    EXPECT_EQ(tool.size(), 3);   // the main window's own call reports nothing
}

// One signal carries the whole style, so changing one control must bring along the current values
// of the other three. Ticking the fill box after choosing 16 px, for example, reports red, 16.0,
// true and 50. The steps build on each other, so their order matters.
TEST_F(MarkupToolsTest, StyleRowReportsAllFourValuesAfterEachChange)
{
    auto* widthBox = panel.findChild<QComboBox*>(QStringLiteral("markupWidthBox"));
    auto* opacityBox = panel.findChild<QComboBox*>(QStringLiteral("markupOpacityBox"));
    auto* fill = panel.findChild<QCheckBox*>();
    ASSERT_TRUE(widthBox && opacityBox && fill);
    EXPECT_EQ(widthBox->count(), 12);
    EXPECT_EQ(widthBox->currentText(), QStringLiteral("2 px"));
    EXPECT_EQ(widthBox->itemText(11), QStringLiteral("24 px"));
    EXPECT_EQ(opacityBox->currentText(), QStringLiteral("50%"));
    EXPECT_EQ(colorButton()->styleSheet(), QStringLiteral("background:red; color:white;"));
    EXPECT_TRUE(colorButton()->text().isEmpty());

    widthBox->setCurrentIndex(9);
    EXPECT_EQ(lastStyle(), styleOf(Qt::red, 16.0, false, 50));
    fill->setChecked(true);
    EXPECT_EQ(lastStyle(), styleOf(Qt::red, 16.0, true, 50));
    opacityBox->setCurrentIndex(3);
    EXPECT_EQ(lastStyle(), styleOf(Qt::red, 16.0, true, 100));
    EXPECT_EQ(style.size(), 3);

    pickColour(true, QColor(0, 128, 255));
    EXPECT_EQ(colorButton()->styleSheet(), QStringLiteral("background:#0080ff; color:white;"));
    ASSERT_EQ(style.size(), 4);
    EXPECT_EQ(lastStyle(), styleOf(QColor(0, 128, 255), 16.0, true, 100));

    // A cancelled dialog must neither emit the signal nor repaint the button, so the count stays
    // at 4 and the sheet keeps the colour picked before.
    pickColour(false);
    EXPECT_EQ(style.size(), 4);
    EXPECT_EQ(colorButton()->styleSheet(), QStringLiteral("background:#0080ff; color:white;"));

    pickColour(true, QColor(0, 128, 255));   // the same colour again still reports
    EXPECT_EQ(style.size(), 5);

    // An emptied box reports -1: the first entry is used.
    widthBox->clear();
    EXPECT_EQ(lastStyle(), styleOf(QColor(0, 128, 255), 1.0, true, 100));
}

AnnotInfo record(int page, int index, const QString& type, const QString& contents)
{
    AnnotInfo info;
    info.pageIndex = page;
    info.annotIndex = index;
    info.type = type;
    info.contents = contents;
    return info;
}

// The panel is declared before the list pointer and the spy because members are initialised in
// declaration order and both need a finished panel. The panel owns the list widget.
struct CommentsTest : ::testing::Test {
    CommentsTest()
        : list(panel.findChild<QListWidget*>(QStringLiteral("commentList"))),
          activated(&panel, &ThumbnailPanel::commentActivated)
    {
    }
    ThumbnailPanel panel;
    QListWidget* list;
    QSignalSpy activated;
};

TEST_F(CommentsTest, RowsShowPageTypeAndSixtyUnitsOfContents)
{
    LogCapture log;
    // Nine characters including the line break plus 91 make 100, so the row keeps the first nine
    // and 51 of the x characters. The line break stays in the row text.
    const QString longText = QStringLiteral("line one\n") + QString(91, QLatin1Char('x'));   // 100
    panel.setComments({record(2, 4, "Highlight", longText), record(0, 0, "Note", QString()),
                       record(6, 1, "FreeText", QStringLiteral("short"))});
    EXPECT_TRUE(log.contains("[comments] setComments n= 3"));
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("p.3  Highlight  — ") + longText.left(60));
    // The row text counts pages from one while the stored data counts from zero: page index 2 is
    // shown as p.3. The role after it holds the annotation index, and a click reports these two
    // values.
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toInt(), 2);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 1).toInt(), 4);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("p.1  Note"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("p.7  FreeText  — short"));

    emit list->itemClicked(list->item(2));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first(), (QList<QVariant>{6, 1}));

    panel.setComments({});
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("(no comments yet)"));
    emit list->itemClicked(list->item(0));
    EXPECT_EQ(activated.last(), (QList<QVariant>{0, 0}));
}

// Progress text may replace only the loading row, which is recognisable by having no item flags.
// Once real comments or the enabled placeholder are in the list, a late progress call must leave
// them alone.
TEST_F(CommentsTest, LoadingRowShowsScanProgressUntilTheListArrives)
{
    panel.setCommentsLoading(true);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Loading comments…"));
    EXPECT_EQ(list->item(0)->flags(), Qt::NoItemFlags);
    panel.setCommentsScanProgress(4, 10);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Scanning comments… 4/10"));

    panel.setComments({record(1, 0, "Line", QString())});
    panel.setCommentsScanProgress(5, 10);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("p.2  Line"));

    panel.setComments({});
    panel.setCommentsScanProgress(5, 10);   // the enabled placeholder is no progress row
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("(no comments yet)"));

    // Ending the loading state empties the list altogether; it does not bring the placeholder
    // back.
    panel.setCommentsLoading(false);
    EXPECT_EQ(list->count(), 0);
}

// Selecting from outside must move the highlight without emitting commentActivated, or the view
// and the list could keep triggering each other. Even the list's own selection signal has to stay
// silent, although row 1 really becomes selected.
TEST_F(CommentsTest, SelectCommentFollowsTheViewWithoutReportingBack)
{
    LogCapture log;
    QSignalSpy selection(list, &QListWidget::itemSelectionChanged);
    panel.setComments({record(0, 0, "Note", {}), record(3, 2, "Line", {}), record(3, 2, "Rectangle", {})});
    panel.selectComment(3, 2);
    EXPECT_EQ(list->currentRow(), 1);   // the first of two matching rows
    EXPECT_TRUE(list->item(1)->isSelected());
    EXPECT_TRUE(log.contains("[comments] sync PDF→list page= 3 idx= 2 found=1"));
    EXPECT_TRUE(activated.isEmpty());
    EXPECT_TRUE(selection.isEmpty());

    // A pair that matches no row clears the selection, so no old highlight remains for an
    // annotation that is no longer selected in the view.
    panel.selectComment(-1, -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_TRUE(log.contains("[comments] sync PDF→list page= -1 idx= -1 found=0"));
    EXPECT_TRUE(activated.isEmpty());

    // clear() leaves the comment rows to the main window.
    panel.clear();
    EXPECT_EQ(list->count(), 3);
}

}  // namespace
