#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

// A floating card with a title and a text that the user can dismiss. Whether a notice
// was dismissed in an earlier run is kept per notice id in the settings, written only by
// markDismissed().
class NotificationBar : public QFrame
{
    Q_OBJECT
public:
    explicit NotificationBar(QWidget* parent = nullptr);

    void setText(const QString& title, const QString& body);
    void showBar();

    static bool isDismissed(const QString& id);
    static void markDismissed(const QString& id);

signals:
    void dismissed();

public slots:
    void onDismiss();

private:
    QLabel* m_title;
    QLabel* m_body;
    QPushButton* m_close;
};
