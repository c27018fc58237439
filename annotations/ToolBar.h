#pragma once

#include <QToolBar>

#include "AnnotStyle.h"

class QActionGroup;
class QComboBox;
class QSpinBox;

// An "Annotations" toolbar: one checkable action per markup tool (the action's data is
// the AnnotTool value), a colour choice and a line-width choice. GUI thread only.
class ToolBar : public QToolBar
{
    Q_OBJECT

public:
    explicit ToolBar(QWidget* parent = nullptr);
    ~ToolBar() override;

    // A default style with the chosen colour and line width.
    AnnotStyle currentStyle() const;
    // Every tool but "Select" (which stays as it is), the colour and the width.
    void setToolsEnabled(bool enabled);

    QActionGroup* toolActions() const { return m_tools; }
    QComboBox* colorChoice() const { return m_color; }
    QSpinBox* widthChoice() const { return m_width; }

signals:
    void toolChanged(int tool);
    void styleChanged(AnnotStyle style);

private:
    QActionGroup* m_tools = nullptr;
    QComboBox* m_color = nullptr;
    QSpinBox* m_width = nullptr;
};
