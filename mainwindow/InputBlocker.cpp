#include "InputBlocker.h"

#include <QApplication>
#include <QEvent>
#include <QInputEvent>
#include <QWidget>
#include <QWindow>

InputBlocker::InputBlocker(QObject* application) : m_application(application)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        m_widgets.append(widget);
    for (QWindow* window : QGuiApplication::topLevelWindows())
        m_windows.append(window);
    m_application->installEventFilter(this);
}

InputBlocker::~InputBlocker()
{
    m_application->removeEventFilter(this);
}

QWidget* InputBlocker::blockedWindowOf(QObject* object, bool* blocked) const
{
    // Input reaches a native window first and then the widget inside it; shortcuts reach
    // the action or shortcut object, whose parent chain leads to a widget.
    for (QObject* o = object; o; o = o->parent()) {
        if (o->isWidgetType()) {
            QWidget* top = static_cast<QWidget*>(o)->window();
            *blocked = m_widgets.contains(top);
            return *blocked ? top : nullptr;
        }
        if (o->isWindowType()) {
            const auto* window = static_cast<QWindow*>(o);
            for (const QPointer<QWidget>& widget : m_widgets) {
                if (widget && widget->windowHandle() == window) {
                    *blocked = true;
                    return widget;
                }
            }
            *blocked = m_windows.contains(const_cast<QWindow*>(window));
            return nullptr;
        }
    }
    // Nothing shows which window it belongs to: held back, as before any window opened.
    *blocked = true;
    return nullptr;
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TabletPress:
    case QEvent::TouchBegin: {
        bool blocked = false;
        blockedWindowOf(watched, &blocked);
        if (!blocked)
            return QObject::eventFilter(watched, event);
        const bool start = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress ||
                           event->type() == QEvent::Wheel || event->type() == QEvent::ContextMenu ||
                           event->type() == QEvent::Drop;
        if (start) {
            // Each gesture once: one press may reach the native window and then, as an
            // event made anew with the same time stamp, the widget.
            const auto* input = dynamic_cast<const QInputEvent*>(event);
            const quint64 stamp = input ? input->timestamp() : 0;
            if (stamp == 0 || event->type() != m_lastRefusedType || stamp != m_lastRefusedStamp)
                emit inputRefused();
            m_lastRefusedType = event->type();
            m_lastRefusedStamp = stamp;
        }
        return true;
    }
    case QEvent::Close: {
        // A child widget closed by the program is no request of the user's.
        if (watched->isWidgetType() && !static_cast<QWidget*>(watched)->isWindow())
            return QObject::eventFilter(watched, event);
        bool blocked = false;
        QWidget* window = blockedWindowOf(watched, &blocked);
        if (!blocked)
            return QObject::eventFilter(watched, event);
        event->ignore();
        if (window)
            emit closeRequested(window);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
