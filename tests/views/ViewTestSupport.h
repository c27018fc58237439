/*
 * Builds page images with known colours, sends synthetic mouse and wheel events to a widget, and
 * records log messages. The event helpers go through sendEvent(), so the widget's handlers have
 * finished when a helper returns and a test can check the result at once. Work a handler puts on a
 * timer still needs the event loop to run. The log capture works through Qt's single message
 * handler for the process, installed by its constructor and put back by its destructor, so its
 * scope decides which messages are recorded.
 */
#pragma once

// Input events, page images and log capture for the page-view tests.
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QStringList>
#include <QWheelEvent>
#include <QWidget>

namespace viewtest {

// A page image of the given pixel size filled with one colour.
inline QImage solidImage(int w, int h, const QColor& color,
                         QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

// A page image with four coloured quadrants: red top-left, green top-right, blue
// bottom-left, yellow bottom-right.
inline QImage quadrantImage(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    // Painted in a 32-bit format whatever was asked for, because setPixelColor() cannot set free
    // colours in an indexed format; the conversion comes last.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With an odd size the middle column belongs to the right half: for w = 5, columns 0
            // and 1 are left and 2 to 4 right.
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            QColor c = !bottom ? (right ? QColor(0, 255, 0) : QColor(255, 0, 0))
                               : (right ? QColor(255, 255, 0) : QColor(0, 0, 255));
            image.setPixelColor(x, y, c);
        }
    return format == image.format() ? image : image.convertToFormat(format);
}

// Without a global position the local one is used for both. A global of (0, 0) counts as null too
// and is replaced by pos.
inline void press(QWidget* w, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier, QPointF global = {})
{
    QMouseEvent e(QEvent::MouseButtonPress, pos, global.isNull() ? pos : global, button, button, mods);
    QCoreApplication::sendEvent(w, &e);
}

inline void move(QWidget* w, QPointF pos, Qt::MouseButtons buttons = Qt::LeftButton,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // A move is caused by no button, so the first argument is NoButton and the held ones go in the
    // second.
    QMouseEvent e(QEvent::MouseMove, pos, pos, Qt::NoButton, buttons, mods);
    QCoreApplication::sendEvent(w, &e);
}

inline void release(QWidget* w, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier, QPointF global = {})
{
    // The button state is that after the event, hence NoButton held, whereas a press already
    // counts its own button as held.
    QMouseEvent e(QEvent::MouseButtonRelease, pos, global.isNull() ? pos : global, button, Qt::NoButton, mods);
    QCoreApplication::sendEvent(w, &e);
}

// The pointer jumps to the end in a single move, with no positions between.
inline void drag(QWidget* w, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    press(w, from, button, mods);
    move(w, to, button, mods);
    release(w, to, button, mods);
}

// One wheel event; 120 is one notch, positive away from the user.
inline void wheel(QWidget* w, QPointF pos, int angleDeltaY, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The pixel delta stays empty, as with a plain mouse wheel, so a handler has only the angle
    // delta to go by.
    QWheelEvent e(pos, pos, QPoint(), QPoint(0, angleDeltaY), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// Collects the process's log messages while it lives.
class ViewLogCapture
{
public:
    ViewLogCapture()
    {
        // Set before the handler is installed, so that the first message already finds its
        // capture. There is one such pointer, so captures must not overlap: a second would take
        // the messages over from the first.
        s_current = this;
        m_previous = qInstallMessageHandler(&ViewLogCapture::handler);
    }
    ~ViewLogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    const QStringList& lines() const { return m_lines; }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : m_lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    bool has(const QString& prefix) const { return count(prefix) > 0; }
    void clear() { m_lines.clear(); }

private:
    // Messages are not passed on to the previous handler, so they do not reach the usual log
    // output during a capture.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (s_current)
            s_current->m_lines.append(message);
    }
    // Static because a Qt message handler is a plain function pointer and carries no object with
    // it.
    static inline ViewLogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

}  // namespace viewtest
