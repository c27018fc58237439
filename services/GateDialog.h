#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QPushButton;

// The update dialog. A blocking one cannot be closed or escaped: it offers only the
// download page and "Exit", which ends the program.
class GateDialog : public QDialog
{
    Q_OBJECT
public:
    // Points at the download page of the update host chosen at build time.
    GateDialog(const QString& title, const QString& body, bool blocking, QWidget* parent = nullptr);
    GateDialog(const QString& title, const QString& body, bool blocking, const QUrl& downloadPage,
               QWidget* parent);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onDownload();
    void onExit();

    bool m_blocking;
    // Set once the user chose "Exit": from then on the dialog lets itself be closed, or
    // the application's quit request would be refused by it.
    bool m_exitChosen = false;
    QUrl m_downloadPage;
    QPushButton* m_exitButton = nullptr;
};
