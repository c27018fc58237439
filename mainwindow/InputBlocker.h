#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

// While it exists, the user's input (keys, shortcuts, clicks, the wheel, drops, context
// menus) and requests to close a window go nowhere in the windows the application had when
// it was made: the application keeps running its event loop, painting and receiving the
// results of background work, but nothing the user does there starts another operation.
// For work the window waits for without freezing.
//
// A window opened after it (a message box, a file chooser) takes input as usual: it runs a
// loop of its own above the waiting one, which could not return before it is answered.
class InputBlocker : public QObject
{
    Q_OBJECT

public:
    explicit InputBlocker(QObject* application);
    ~InputBlocker() override;

signals:
    // A request to close one of the blocked top-level widgets was refused.
    void closeRequested(QWidget* window);
    // A click, key, wheel turn, context menu or drop of the user's went nowhere: the
    // waiting work says so, so that nothing the user asked for vanishes without a word.
    void inputRefused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The blocked top-level widget the object belongs to, or null when it belongs to a
    // window opened since; *blocked tells the two apart (a native window without a widget
    // of its own that existed before counts as blocked, with a null widget).
    QWidget* blockedWindowOf(QObject* object, bool* blocked) const;

    QObject* m_application;
    QList<QPointer<QWidget>> m_widgets;
    QList<QPointer<QWindow>> m_windows;
    // The kind and time stamp of the input last reported refused.
    int m_lastRefusedType = 0;
    quint64 m_lastRefusedStamp = 0;
};
