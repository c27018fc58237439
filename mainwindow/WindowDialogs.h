#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QAction;
class QColor;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

// Every modal question, message box and file dialog of the main window goes through one
// object of this class, so that tests can answer them in place of a user. The default
// implementation shows the real Qt dialogs.
class WindowDialogs
{
public:
    virtual ~WindowDialogs() = default;

    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton);
    // A question with buttons of its own, in the order given: the first is the default, the
    // last what Escape or closing the box chooses. The index of the one chosen.
    virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    // Runs a dialog the window made (help box, About, update and print dialogs) modally.
    virtual int exec(QDialog* dialog);
    // Runs a context menu the window made modally at a global position; the chosen
    // action, or null when the menu was closed without a choice.
    virtual QAction* execMenu(QMenu* menu, const QPoint& globalPos);
    // The colour picker; an invalid colour when it was cancelled.
    virtual QColor color(QWidget* parent, const QColor& initial, const QString& title);
};
