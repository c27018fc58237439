/*
 * Checks the About dialog's texts and its third-party notices, then compares those notices with
 * the libraries the built executables really load. The dialog tests reach the widgets by object
 * name. The licence test is compiled only where VELMORA_LICENSES_FILE is defined: it reads library
 * names out of the ELF files, shortens them, and looks each one up by wildcard among the sections
 * parsed from the licences file. A library found there must also have its component in the HTML of
 * the About notices.
 */
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cstring>
#include <elf.h>

#include "AboutDialog.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"
#include "ThirdPartyNotices.h"

namespace {

// Returns all the notices dialogs that are children of about after the press, not just the new
// one, so a dialog left open by an earlier press is in the list again.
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
                               "oneTBB — Apache License 2.0", "Zstandard (zstd) — BSD 3-Clause License",
                               "jemalloc — BSD 2-Clause License", "HarfBuzz — MIT License",
                               "Fontconfig — MIT License", "libglvnd — MIT License",
                               "All third-party libraries are used in compliance with their respective licenses."}) {
        // The entries with a long dash need UTF-8 decoding: read as Latin-1, the dash would become
        // several characters and the entry would never match.
        EXPECT_TRUE(notices.contains(QString::fromUtf8(linked))) << linked;
    }
    // contains() is case-sensitive by default, hence both spellings of yaml.
    for (const char* absent : {"yaml", "YAML", ".dll", "Mesa", "Windows"})
        EXPECT_FALSE(notices.contains(QString::fromLatin1(absent))) << absent;
}

TEST_F(ServiceTest, FullNoticesComeFromTheFileNextToTheExecutableOrSaySoWhenMissing)
{
    const QString path = thirdPartyNoticesPath();
    EXPECT_EQ(path, QCoreApplication::applicationDirPath() + QStringLiteral("/THIRD-PARTY-LICENSES.txt"));
    // The missing-file case is tested first. Stopping here also keeps the test from overwriting
    // and then deleting a file it did not create.
    ASSERT_FALSE(QFile::exists(path)) << "the test directory must not hold a notices file";

    AboutDialog about;
    QList<QDialog*> dialogs = openNotices(about);
    ASSERT_EQ(dialogs.size(), 1);
    QDialog* first = dialogs.first();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Third-Party Licenses"));
    // The press has returned while the dialog is still on screen, so it does not block the About
    // dialog.
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->isVisible());
    // Each press makes a new dialog owned by about; without this attribute closed ones would pile
    // up until about itself is destroyed.
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    auto* text = first->findChild<QPlainTextEdit*>(QStringLiteral("noticesText"));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Full notices file not found next to the executable."));

    {
        // The scope closes the file, which flushes QFile's write buffer, before the next press
        // makes the dialog read it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("zlib license text\nsecond line\n");
    }
    dialogs = openNotices(about);
    // Removed before the next assertion, which can leave the test: a file left behind would fail
    // the existence check above on the next run. It also shows that the text was loaded during the
    // press, since it is compared only afterwards.
    QFile::remove(path);
    ASSERT_EQ(dialogs.size(), 2) << "each press opens its own window";
    // The order of the two dialogs is not relied on. The first one was never closed, so its
    // pointer is still valid for the comparison.
    QDialog* second = dialogs.at(0) == first ? dialogs.at(1) : dialogs.at(0);
    EXPECT_EQ(second->findChild<QPlainTextEdit*>(QStringLiteral("noticesText"))->toPlainText(),
              QStringLiteral("zlib license text\nsecond line\n"));
}

#ifdef VELMORA_LICENSES_FILE
namespace {

// The names an ELF file's dynamic section gives under tag: DT_NEEDED (the libraries it
// loads) or DT_SONAME (its own). Empty for a file that is no 64-bit ELF file.
QStringList dynamicNames(const QString& path, Elf64_Sxword tag)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Subtracting instead of adding avoids a 64-bit wrap when a damaged header gives a huge offset
    // or size. With 100 bytes, offset 90 and size 10 fit, while offset 90 and size 11 do not.
    const auto fits = [&](quint64 offset, quint64 size) { return offset <= quint64(bytes.size()) && size <= quint64(bytes.size()) - offset; };
    Elf64_Ehdr header {};
    // The size test has to come first: it guarantees that the magic and class bytes exist before
    // they are read.
    if (!fits(0, sizeof header) || std::memcmp(bytes.constData(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return {};
    std::memcpy(&header, bytes.constData(), sizeof header);
    // Gives an all-zero header for an index outside the table or an entry that runs past the file.
    // Callers need no extra check: its type is not SHT_DYNAMIC, and as a string table it has size
    // 0, so no name offset is below it. Copying with memcpy avoids reading a struct at an
    // unaligned address.
    const auto section = [&](quint64 index) {
        Elf64_Shdr s {};
        const quint64 at = header.e_shoff + index * header.e_shentsize;
        if (index < header.e_shnum && fits(at, sizeof s))
            std::memcpy(&s, bytes.constData() + at, sizeof s);
        return s;
    };
    QStringList names;
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || !fits(dynamic.sh_offset, dynamic.sh_size))
            continue;
        // For a dynamic section, sh_link is the index of the string table that holds its names.
        const Elf64_Shdr strings = section(dynamic.sh_link);
        // Reads whole entries only. An entry takes 16 bytes, so a section of 40 bytes yields those
        // at 0 and 16 and leaves the last 8 alone.
        for (quint64 at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry {};
            std::memcpy(&entry, bytes.constData() + dynamic.sh_offset + at, sizeof entry);
            // For both tags d_val is an offset into the string table, so it must lie inside the
            // table and the table inside the file. The name runs up to its zero byte; QByteArray
            // keeps one after its data, which ends the read even if the table lacks it.
            if (entry.d_tag == tag && entry.d_un.d_val < strings.sh_size && fits(strings.sh_offset, strings.sh_size))
                names << QString::fromLatin1(bytes.constData() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return names;
}

// "libQt6Core.so.6" -> "libQt6Core".
QString libraryName(const QString& soname)
{
    // Cuts at the first ".so", so "libglib-2.0.so.0" gives "libglib-2.0"; a name without ".so"
    // comes back whole.
    return soname.section(QStringLiteral(".so"), 0, 0);
}

// The C and C++ runtimes (and the sanitizers' in the test build) come with the system's
// compiler and C library, under their runtime exceptions: no component of the program.
bool isRuntime(const QString& library)
{
    // These names must match exactly: as a prefix, "libm" would also excuse "libmount". The loader
    // is matched by prefix because its name carries the architecture, as in "ld-linux-x86-64".
    static const QStringList runtimes = {"libc", "libm", "libmvec", "libstdc++", "libgcc_s", "libpthread", "libdl",
                                         "librt", "libasan", "libubsan", "liblsan", "libtsan"};
    return runtimes.contains(library) || library.startsWith(QStringLiteral("ld-linux"));
}

// One component of the licences file. The patterns tie it to the names that libraryName() returns,
// and the body is what the test searches for licence text.
struct LicenceSection
{
    QString component;
    QStringList linkedAs;   // wildcard patterns of library names
    QString body;
};

// The sections of THIRD-PARTY-LICENSES.txt: a rule, the component, a rule, "Linked as: "
// and its libraries, then the licence texts.
QList<LicenceSection> licenceSections(const QString& text)
{
    const QString rule = QString(80, QLatin1Char('='));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<LicenceSection> sections;
    for (qsizetype k = 0; k + 3 < lines.size(); ++k) {
        // A section starts only where all four header lines fit; the loop bound keeps k + 3 inside
        // the list.
        if (lines[k] != rule || lines[k + 2] != rule || !lines[k + 3].startsWith(QStringLiteral("Linked as: ")))
            continue;
        LicenceSection section;
        section.component = lines[k + 1];
        // "Linked as: " is 11 characters long. "Linked as: libssl, libcrypto" gives the two
        // patterns "libssl" and "libcrypto".
        section.linkedAs = lines[k + 3].mid(11).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        // The body runs to the next line that equals the rule, or to the end of the file.
        qsizetype end = k + 4;
        while (end < lines.size() && lines[end] != rule)
            ++end;
        section.body = lines.mid(k + 4, end - k - 4).join(QLatin1Char('\n'));
        sections << section;
        // The loop's own increment then lands on the rule that ended this body, which is the first
        // line of the next section. Setting k to end would step over that header.
        k = end - 1;
    }
    return sections;
}

}  // namespace

// Every library the program's executables load has its licence in the notices file and
// its entry in the About dialog: the list comes from the executables themselves, so a new
// dependency without its notice fails here.
TEST(ThirdPartyLicenses, EveryLinkedLibraryHasItsNoticeAndLicenceText)
{
    QFile file(QStringLiteral(VELMORA_LICENSES_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << VELMORA_LICENSES_FILE;
    const QList<LicenceSection> sections = licenceSections(QString::fromUtf8(file.readAll()));
    ASSERT_FALSE(sections.isEmpty());
    const QString about = thirdPartyNoticesHtml();

    // A library loaded by several executables is kept once, and the failure message names the last
    // one inserted.
    QMap<QString, QString> linked;   // library -> the file that loads it
    for (const QString& executable : QStringLiteral(VELMORA_EXECUTABLES).split(QLatin1Char('|'))) {
        const QStringList needed = dynamicNames(executable, DT_NEEDED);
        // dynamicNames() also returns an empty list for a file it cannot open or parse. Without
        // this check such an executable would add nothing and pass unnoticed.
        EXPECT_FALSE(needed.isEmpty()) << executable.toStdString() << ": no libraries read";
        for (const QString& soname : needed)
            linked.insert(libraryName(soname), executable);
    }
    // Outside the sanitizer build the executables also run on the allocator.
    int allocators = 0;
    for (const QString& item : QStringLiteral(VELMORA_ALLOCATOR_LINK).split(QLatin1Char('|'))) {
        if (!QFileInfo(item).isFile())
            continue;
        // The item is the library itself, so its own name is asked for, not the names of what it
        // loads.
        for (const QString& soname : dynamicNames(item, DT_SONAME)) {
            linked.insert(libraryName(soname), item);
            ++allocators;
        }
    }
    EXPECT_EQ(allocators, 1) << VELMORA_ALLOCATOR_LINK;
    // A library known to be linked proves that the names were really read and shortened to the
    // expected form.
    EXPECT_TRUE(linked.contains(QStringLiteral("libpdfium")));

    for (auto it = linked.cbegin(); it != linked.cend(); ++it) {
        const QString& library = it.key();
        if (isRuntime(library))
            continue;
        const LicenceSection* found = nullptr;
        // The pattern must cover the whole name, so "libz" does not match "libzstd" while "libz*"
        // does. The search does not stop at a hit: if several sections match, the last one counts.
        for (const LicenceSection& section : sections)
            for (const QString& pattern : section.linkedAs)
                if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(library).hasMatch())
                    found = &section;
        // Has to be an assertion that ends the test, because found is dereferenced below.
        ASSERT_NE(found, nullptr) << library.toStdString() << " (loaded by " << it.value().toStdString()
                                  << ") has no section in THIRD-PARTY-LICENSES.txt";
        EXPECT_TRUE(found->body.startsWith(QStringLiteral("(Debian package ")) ||
                    found->body.contains(QStringLiteral("--- BUILD_LICENSES/pdfium.txt ---")))
            << found->component.toStdString() << ": no license text";
        // The notices are HTML, so the name is escaped before the search: a "&" in it stands there
        // as "&amp;".
        EXPECT_TRUE(about.contains(QStringLiteral("<b>%1</b>").arg(found->component.toHtmlEscaped())))
            << found->component.toStdString() << " (" << library.toStdString() << ") is not in the About dialog";
    }
}
#endif
