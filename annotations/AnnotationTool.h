#pragma once

#include <QMetaType>
#include <QObject>

#include "AnnotStyle.h"
#include "AnnotTool.h"

// Holds a current markup tool and style as one object and announces their changes. The
// markup tools the user works with live in the side panel; this holder serves code that
// wants the choice as an object. GUI thread only.
class AnnotationTool : public QObject
{
    Q_OBJECT

public:
    explicit AnnotationTool(QObject* parent = nullptr);
    ~AnnotationTool() override;

    AnnotTool tool() const { return m_tool; }
    AnnotStyle style() const { return m_style; }

public slots:
    // Stores the tool and emits toolChanged when it differs from the current one.
    void setTool(int tool);
    // Takes every field of the style and emits toolChanged, equal or not.
    void setStyle(const AnnotStyle& style);

signals:
    void toolChanged(AnnotTool tool, AnnotStyle style);

private:
    AnnotTool m_tool = AnnotTool::Select;
    AnnotStyle m_style;
};
