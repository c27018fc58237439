#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "AboutDialog.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"
#include "ThirdPartyNotices.h"

namespace {

QList<QDialog*> openNotices(AboutDialog& about)
{
    about.findChild<QPushButton*>(QStringLiteral("openNotices"))->click();
    return about.findChildren<QDialog*>(QStringLiteral("noticesDialog"));
}

} // namespace

TEST_F(ServiceTest, AboutDialogShowsNameVersionAndTheNoticesOfThisBuild)
{
    AboutDialog about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Velmora PDF"));
    EXPECT_EQ(about.size(), QSize(500, 400));
    auto* tabs = about.findChild<QTabWidget*>(QStringLiteral("aboutTabs"));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("About"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Licenses"));
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
              QStringLiteral("Velmora PDF — Version 2.2.4"));
    EXPECT_FALSE(about.findChild<QLabel*>(QStringLiteral("aboutLogo"))->pixmap().isNull());
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("aboutDescription"))->text(),
              QStringLiteral("Fast, portable PDF viewer built for engineers and architects.\n"
                             "View, search, merge, split, and reorder large PDF sets\n"
                             "with no installation required."));

    const QString notices = about.findChild<QTextBrowser*>(QStringLiteral("noticesBrowser"))->toPlainText();
    EXPECT_TRUE(notices.startsWith(QStringLiteral("Third-party open-source components")));
    for (const char* linked : {"Qt 6 — GNU LGPL v3", "PDFium — BSD 3-Clause License", "QPDF — Apache License 2.0",
                               "OpenSSL — Apache License 2.0", "FreeType — FreeType License", "zlib — zlib License",
                               "libjpeg-turbo — BSD 3-Clause / IJG License", "Little CMS (lcms2) — MIT License",
                               "oneTBB — Apache License 2.0",
                               "All third-party libraries are used in compliance with their respective licenses."}) {
        EXPECT_TRUE(notices.contains(QString::fromUtf8(linked))) << linked;
    }
    for (const char* absent : {"yaml", "YAML", ".dll", "Mesa", "Windows"})
        EXPECT_FALSE(notices.contains(QString::fromLatin1(absent))) << absent;
}

TEST_F(ServiceTest, FullNoticesComeFromTheFileNextToTheExecutableOrSaySoWhenMissing)
{
    const QString path = thirdPartyNoticesPath();
    EXPECT_EQ(path, QCoreApplication::applicationDirPath() + QStringLiteral("/THIRD-PARTY-LICENSES.txt"));
    ASSERT_FALSE(QFile::exists(path)) << "the test directory must not hold a notices file";

    AboutDialog about;
    QList<QDialog*> dialogs = openNotices(about);
    ASSERT_EQ(dialogs.size(), 1);
    QDialog* first = dialogs.first();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Third-Party Licenses"));
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    auto* text = first->findChild<QPlainTextEdit*>(QStringLiteral("noticesText"));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Full notices file not found next to the executable."));

    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("zlib license text\nsecond line\n");
    }
    dialogs = openNotices(about);
    QFile::remove(path);
    ASSERT_EQ(dialogs.size(), 2) << "each press opens its own window";
    QDialog* second = dialogs.at(0) == first ? dialogs.at(1) : dialogs.at(0);
    EXPECT_EQ(second->findChild<QPlainTextEdit*>(QStringLiteral("noticesText"))->toPlainText(),
              QStringLiteral("zlib license text\nsecond line\n"));
}

#ifdef VELMORA_LICENSES_FILE
TEST(ThirdPartyLicenses, TheBuildCollectsTheTextOfEveryLinkedComponent)
{
    QFile file(QStringLiteral(VELMORA_LICENSES_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << VELMORA_LICENSES_FILE;
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* component : {"Qt 6", "QPDF", "OpenSSL", "FreeType", "zlib", "libjpeg-turbo",
                                  "Little CMS (lcms2)", "oneTBB"}) {
        const QString heading = QStringLiteral("\n%1\n").arg(QString::fromUtf8(component));
        const qsizetype at = text.indexOf(heading);
        ASSERT_GE(at, 0) << component;
        EXPECT_TRUE(text.mid(at + heading.size()).section(QLatin1Char('\n'), 1, 1).startsWith(
            QStringLiteral("(Debian package ")))
            << component << ": no license text";
    }
    const qsizetype pdfium = text.indexOf(QStringLiteral("\nPDFium\n"));
    ASSERT_GE(pdfium, 0);
    EXPECT_TRUE(text.mid(pdfium).contains(QStringLiteral("--- BUILD_LICENSES/pdfium.txt ---")));
    EXPECT_TRUE(text.contains(QStringLiteral("Apache License")));
}
#endif
