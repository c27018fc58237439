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
    // The greys of the texts, chosen for the background the window's theme gives the
    // dialog: the light theme's greys stand 1.6:1 against the dark one's.
    void applyTextColours();

    class QLabel* m_version = nullptr;
    class QLabel* m_credit = nullptr;
    class QLabel* m_description = nullptr;
    class QLabel* m_sponsor = nullptr;
    class QTextBrowser* m_notices = nullptr;
    QString m_sponsorLink;
};
