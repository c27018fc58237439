#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// The bar across the top of a document tab's page that says the tab's file changed on
// disk, with the action that reopens it. It follows its parent's width.
class FileChangedBar : public QFrame
{
    Q_OBJECT

public:
    explicit FileChangedBar(QWidget* parent);

    QString text() const;
    QPushButton* reloadButton() const { return m_reload; }
    // Shows the bar at the top of its parent, above the page.
    void showBar();
    // Moves the bar onto another page widget (one that replaced its parent), shown or
    // hidden as it was.
    void moveTo(QWidget* parent);

signals:
    void reloadRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOnParent();

    QLabel* m_label;
    QPushButton* m_reload;
};
