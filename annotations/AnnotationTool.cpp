/*
 * Keeps the tool and style together, so that toolChanged carries both as they now stand, whichever
 * of them was set.
 */
#include "AnnotationTool.h"

AnnotationTool::AnnotationTool(QObject* parent) : QObject(parent) {}

AnnotationTool::~AnnotationTool() = default;

void AnnotationTool::setTool(int tool)
{
    if (static_cast<AnnotTool>(tool) == m_tool)
        return;
    m_tool = static_cast<AnnotTool>(tool);
    emit toolChanged(m_tool, m_style);
}

void AnnotationTool::setStyle(const AnnotStyle& style)
{
    m_style = style;
    emit toolChanged(m_tool, m_style);
}
