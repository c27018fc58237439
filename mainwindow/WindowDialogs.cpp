/*
 * Shows the real Qt dialogs behind the virtual methods the main window calls, so a subclass can
 * answer in their place. Each call is modal: it runs its own event loop and returns once the user
 * has answered. Most are passed straight on to the static Qt functions; only choose builds its own
 * box and turns the clicked button into an index.
 */
#include "WindowDialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>

QMessageBox::StandardButton WindowDialogs::question(QWidget* parent, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

int WindowDialogs::choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices)
{
    // NoButton keeps the standard buttons out, so the box holds the given choices alone.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons << box.addButton(choice, QMessageBox::ActionRole);
    // An empty list has no first or last button to name.
    if (!buttons.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
        box.setEscapeButton(buttons.last());
    }
    box.exec();
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    // No match in the list counts as the last choice. With three choices the first button gives 0
    // and Escape gives 2; an empty list gives -1.
    return int(chosen >= 0 ? chosen : buttons.size() - 1);
}

void WindowDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

void WindowDialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

QString WindowDialogs::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString WindowDialogs::saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

int WindowDialogs::exec(QDialog* dialog)
{
    return dialog->exec();
}

QAction* WindowDialogs::execMenu(QMenu* menu, const QPoint& globalPos)
{
    return menu->exec(globalPos);
}

QColor WindowDialogs::color(QWidget* parent, const QColor& initial, const QString& title)
{
    return QColorDialog::getColor(initial, parent, title);
}
