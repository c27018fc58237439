// The note dialog, the tool holder and the toolbar, on the offscreen platform.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "AnnotationTool.h"
#include "NoteInputDialog.h"
#include "ToolBar.h"

TEST(NoteInputDialog, KeepsLineBreaksOnlyInMultiLineMode)
{
    NoteInputDialog multi(QStringLiteral("first\nsecond"), nullptr, false);
    EXPECT_EQ(multi.windowTitle(), QStringLiteral("Add Note"));
    // Pins the exact length of the style sheet: any edit that adds or removes a character, even a
    // space, must update this number.
    EXPECT_EQ(multi.styleSheet().size(), 373);
    ASSERT_NE(multi.findChild<QTextEdit*>(), nullptr);
    EXPECT_EQ(multi.text(), QStringLiteral("first\nsecond"));
    EXPECT_TRUE(multi.author().isEmpty());

    // A line edit takes no line break: what is typed stays on one line.
    NoteInputDialog single(QStringLiteral("edited"), nullptr, true);
    EXPECT_EQ(single.findChild<QTextEdit*>(), nullptr);
    // value(0) yields null when there is no line edit, so the assertion reports it. The text field
    // has to be the first line edit found, since text() is expected to return what is typed into
    // it.
    QLineEdit* line = single.findChildren<QLineEdit*>().value(0);
    ASSERT_NE(line, nullptr);
    line->clear();
    QTest::keyClicks(line, QStringLiteral("a"));
    // With Shift held, QDialog does not treat Return as a press of the default button, so typing
    // can go on: a, Shift+Return, b gives "ab".
    QTest::keyClick(line, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(line, QStringLiteral("b"));
    EXPECT_EQ(single.text(), QStringLiteral("ab"));
    // The author field starts empty even for an existing annotation's text.
    EXPECT_TRUE(single.author().isEmpty());
}

TEST(NoteInputDialog, OkAcceptsAndCancelRejects)
{
    for (const auto& [button, expected] : {std::pair{QDialogButtonBox::Ok, int(QDialog::Accepted)},
                                           std::pair{QDialogButtonBox::Cancel, int(QDialog::Rejected)}}) {
        NoteInputDialog dialog(QString(), nullptr, false);
        dialog.setTextForTesting(QStringLiteral("line one\nline two"));
        dialog.setAuthorForTesting(QStringLiteral("tester"));
        QPushButton* push = dialog.findChild<QDialogButtonBox*>()->button(button);
        // Queued before exec(), which blocks: the zero timer fires once the dialog's own event
        // loop runs. Placed after exec(), the click would never come and the test would hang.
        QTimer::singleShot(0, push, &QPushButton::click);
        EXPECT_EQ(dialog.exec(), expected);
        // The entries stay readable after Cancel too, so a caller has to look at the result code
        // to know whether to use them.
        EXPECT_EQ(dialog.text(), QStringLiteral("line one\nline two"));
        EXPECT_EQ(dialog.author(), QStringLiteral("tester"));
    }
}

TEST(AnnotationTool, AnnouncesANewToolAndEveryStyle)
{
    // Made through its meta-type, as nothing in the program makes one.
    const QMetaType type = QMetaType::fromType<AnnotationTool>();
    ASSERT_TRUE(type.isValid());
    // create() returns a heap object that the caller owns, or null if the type cannot be
    // default-constructed; the unique_ptr deletes it.
    std::unique_ptr<AnnotationTool> tool(static_cast<AnnotationTool*>(type.create()));
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->tool(), AnnotTool::Select);

    QSignalSpy changed(tool.get(), &AnnotationTool::toolChanged);
    // Select is already the current tool, so setting it again emits nothing.
    tool->setTool(int(AnnotTool::Select));
    EXPECT_EQ(changed.count(), 0);
    tool->setTool(int(AnnotTool::Rectangle));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<AnnotTool>(), AnnotTool::Rectangle);

    // Unlike setTool, setStyle announces even an unchanged style, so the count rises from 1 to 2
    // here.
    tool->setStyle(tool->style());
    EXPECT_EQ(changed.count(), 2);
    AnnotStyle blue;
    blue.color = Qt::blue;
    blue.lineWidth = 5.0f;
    tool->setStyle(blue);
    ASSERT_EQ(changed.count(), 3);
    // The signal carries the tool as argument 0 and the style as argument 1, so a listener gets
    // both whichever of them was set.
    EXPECT_EQ(changed.at(2).at(1).value<AnnotStyle>().color, QColor(Qt::blue));
    EXPECT_FLOAT_EQ(tool->style().lineWidth, 5.0f);
}

TEST(ToolBar, OffersTheToolsAColourAndAWidth)
{
    const QMetaType type = QMetaType::fromType<ToolBar>();
    ASSERT_TRUE(type.isValid());
    std::unique_ptr<ToolBar> bar(static_cast<ToolBar*>(type.create()));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Annotations"));

    const QList<QAction*> tools = bar->toolActions()->actions();
    ASSERT_EQ(tools.size(), 11);
    EXPECT_EQ(tools.first()->text(), QStringLiteral("Select"));
    EXPECT_TRUE(tools.first()->isChecked());
    EXPECT_EQ(tools.last()->text(), QStringLiteral("Stamp"));
    // Each action's tool is read from its data, not its position, but the indices used here, 9 for
    // Freehand and 6 for Rectangle, depend on the order of the buttons.
    EXPECT_EQ(tools[9]->data().toInt(), int(AnnotTool::Freehand));

    QSignalSpy toolSpy(bar.get(), &ToolBar::toolChanged);
    // Switching from Select to Rectangle must give one signal, with none for the action that loses
    // its check mark.
    tools[6]->trigger();
    ASSERT_EQ(toolSpy.count(), 1);
    EXPECT_EQ(toolSpy.at(0).at(0).toInt(), int(AnnotTool::Rectangle));

    EXPECT_EQ(bar->currentStyle().color, QColor(Qt::red));
    QSignalSpy styleSpy(bar.get(), &ToolBar::styleChanged);
    struct Case {
        const char* name;
        QColor color;
    };
    // Red is the starting colour and is left out, so each case really changes the choice and emits
    // a new style.
    for (const Case c : {Case{"Black", Qt::black}, Case{"Blue", Qt::blue}, Case{"Green", Qt::green}}) {
        bar->colorChoice()->setCurrentText(QString::fromLatin1(c.name));
        EXPECT_EQ(styleSpy.last().at(0).value<AnnotStyle>().color, c.color) << c.name;
    }
    bar->widthChoice()->setValue(10);
    EXPECT_FLOAT_EQ(styleSpy.last().at(0).value<AnnotStyle>().lineWidth, 10.0f);
    // Three colour changes and one width change make four signals. The width must therefore differ
    // from its starting value, and no step may emit twice.
    EXPECT_EQ(styleSpy.count(), 4);

    bar->setToolsEnabled(false);
    EXPECT_TRUE(tools.first()->isEnabled());
    // Starts at 1 because Select, the first action, stays enabled when the tools are switched off.
    for (qsizetype i = 1; i < tools.size(); ++i)
        EXPECT_FALSE(tools[i]->isEnabled()) << tools[i]->text().toStdString();
    EXPECT_FALSE(bar->colorChoice()->isEnabled());
    EXPECT_FALSE(bar->widthChoice()->isEnabled());
}
