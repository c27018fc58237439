/*
 * Keeps a notice strip with a reload button along the top edge of its parent, watching the
 * parent's resize events through an event filter, so parent and filter must change together.
 */
#include "FileChangedBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

FileChangedBar::FileChangedBar(QWidget* parent)
    : QFrame(parent)
    , m_label(new QLabel(QStringLiteral("The file changed on disk."), this))
    , m_reload(new QPushButton(QStringLiteral("Reload"), this))
{
    setObjectName(QStringLiteral("fileChangedBar"));
    setAutoFillBackground(true);
    // QLabel derives from QFrame, so without the object name in the selector the label would get
    // the border too.
    setStyleSheet(QStringLiteral("QFrame#fileChangedBar { background:#FEF3C7; border-bottom:1px solid #D97706; }"
                                 "QFrame#fileChangedBar QLabel { color:#1F2937; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_reload);
    connect(m_reload, &QPushButton::clicked, this, &FileChangedBar::reloadRequested);
    parent->installEventFilter(this);
    hide();
}

QString FileChangedBar::text() const
{
    return m_label->text();
}

void FileChangedBar::showBar()
{
    placeOnParent();
    show();
    raise();
}

void FileChangedBar::moveTo(QWidget* parent)
{
    // Read before setParent(), which hides the widget. isHidden() reflects the bar's own state, so
    // a bar shown on a background page still counts as shown.
    const bool shown = !isHidden();
    if (QWidget* old = parentWidget())
        old->removeEventFilter(this);
    setParent(parent);
    parent->installEventFilter(this);
    if (shown)
        showBar();
}

bool FileChangedBar::eventFilter(QObject* watched, QEvent* event)
{
    // The parent already has its new size when this event arrives, and the event still goes on to
    // the parent.
    if (watched == parent() && event->type() == QEvent::Resize)
        placeOnParent();
    return QFrame::eventFilter(watched, event);
}

void FileChangedBar::placeOnParent()
{
    const auto* host = parentWidget();
    setGeometry(0, 0, host->width(), sizeHint().height());
}
