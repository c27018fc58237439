/*
 * Offers the annotation tools as checkable actions, with a colour list and a width box beside
 * them. A click on a tool emits its number through toolChanged, while a change of colour or width
 * emits the complete style, read afresh from both widgets by currentStyle(). The widgets are the
 * only place where the choice is held.
 */
#include "ToolBar.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "AnnotTool.h"

namespace {

struct ToolEntry {
    AnnotTool tool;
    const char* text;
};

// Cloud has no action of its own.
constexpr ToolEntry kTools[] = {
    {AnnotTool::Select, "Select"},       {AnnotTool::Comment, "Comment"},
    {AnnotTool::Highlight, "Highlight"}, {AnnotTool::Underline, "Underline"},
    {AnnotTool::Strikethrough, "Strikethrough"}, {AnnotTool::Arrow, "Arrow"},
    {AnnotTool::Rectangle, "Rectangle"}, {AnnotTool::Ellipse, "Ellipse"},
    {AnnotTool::Line, "Line"},           {AnnotTool::Freehand, "Freehand"},
    {AnnotTool::Stamp, "Stamp"},
};

}  // namespace

ToolBar::ToolBar(QWidget* parent) : QToolBar(parent)
{
    setWindowTitle(QStringLiteral("Annotations"));

    m_tools = new QActionGroup(this);
    m_tools->setExclusive(true);
    for (const ToolEntry& entry : kTools) {
        QAction* action = addAction(QString::fromLatin1(entry.text));
        action->setCheckable(true);
        // The enum value travels as an int in the action's data, and the handler below reads it
        // from there.
        action->setData(static_cast<int>(entry.tool));
        m_tools->addAction(action);
        connect(action, &QAction::triggered, this, [this, action] { emit toolChanged(action->data().toInt()); });
    }
    // Select, the first entry of kTools, starts checked. setChecked() does not emit triggered, so
    // no toolChanged goes out.
    m_tools->actions().constFirst()->setChecked(true);

    addSeparator();
    addWidget(new QLabel(QStringLiteral(" Color:"), this));
    m_color = new QComboBox(this);
    m_color->addItems({QStringLiteral("Red"), QStringLiteral("Blue"), QStringLiteral("Black"), QStringLiteral("Green")});
    addWidget(m_color);

    addWidget(new QLabel(QStringLiteral(" Width:"), this));
    m_width = new QSpinBox(this);
    m_width->setRange(1, 10);
    m_width->setValue(2);
    addWidget(m_width);

    // Connected only after the list is filled and the width set, so construction emits no
    // styleChanged.
    const auto announce = [this] { emit styleChanged(currentStyle()); };
    connect(m_color, &QComboBox::currentTextChanged, this, announce);
    connect(m_width, &QSpinBox::valueChanged, this, announce);
}

ToolBar::~ToolBar() = default;

AnnotStyle ToolBar::currentStyle() const
{
    AnnotStyle style;
    const QString name = m_color->currentText();
    // Matched by the text shown, so an item renamed in the constructor must be renamed here too;
    // unmatched text, "Black" included, gives black.
    if (name == QLatin1String("Red"))
        style.color = Qt::red;
    else if (name == QLatin1String("Blue"))
        style.color = Qt::blue;
    else if (name == QLatin1String("Green"))
        style.color = Qt::green;
    else
        style.color = Qt::black;
    style.lineWidth = float(m_width->value());
    return style;
}

void ToolBar::setToolsEnabled(bool enabled)
{
    const QList<QAction*> actions = m_tools->actions();
    // Starts at 1 to keep Select usable, which relies on it being first in kTools.
    for (qsizetype i = 1; i < actions.size(); ++i)
        actions[i]->setEnabled(enabled);
    m_color->setEnabled(enabled);
    m_width->setEnabled(enabled);
}
