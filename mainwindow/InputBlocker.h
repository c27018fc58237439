#pragma once

#include <QObject>

// While it exists, the user's input (keys, shortcuts, clicks, the wheel, drops, context
// menus) and requests to close a window go nowhere: the application keeps running its
// event loop, painting and receiving the results of background work, but nothing the
// user does starts another operation. For work the window waits for without freezing.
class InputBlocker : public QObject
{
    Q_OBJECT

public:
    explicit InputBlocker(QObject* application);
    ~InputBlocker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* m_application;
};
