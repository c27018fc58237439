#pragma once

#include <QDialog>

// The About dialog: name, logo, version and links on one tab, the notices of the
// open-source components on the other, with the full notices file a button away.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    static constexpr const char* kVersion = "2.2.4";

private:
    QWidget* buildAboutTab();
    QWidget* buildLicensesTab();
    void showNotices();
};
