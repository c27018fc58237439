/*
 * Builds a fixed-size dialog of two tabs above a Close button. The tab builders lay out the
 * widgets and keep pointers to those whose look depends on the theme; applyTextColours() then
 * fills in their colours, and with them the text of the sponsor line and the notices, which are
 * empty until then. The full notices are read from disk only when their button is pressed, and
 * shown in a window of their own.
 */
#include "AboutDialog.h"

#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ServiceResources.h"
#include "ThirdPartyNotices.h"
#include "UpdateHost.h"

namespace {

// The format is set outright, not left to Qt's guess from the content, and a clicked link opens
// outside the program with no slot needed here. The string is taken as markup, so callers escape
// what they put into it, as is done with the site's address.
QLabel* centredRichLabel(const QString& html, QWidget* parent)
{
    auto* label = new QLabel(html, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    // Comes before the tabs are built, since the About tab loads its logo from a Qt resource path.
    initServiceResources();
    setWindowTitle(QStringLiteral("About Velmora PDF"));
    setFixedSize(500, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("aboutTabs"));
    tabs->addTab(buildAboutTab(), QStringLiteral("About"));
    tabs->addTab(buildLicensesTab(), QStringLiteral("Licenses"));
    layout->addWidget(tabs);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 12, 0);
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("aboutClose"));
    close->setFixedWidth(80);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    // Has to follow both tab builders: it writes through label and browser pointers that are null
    // until they have run.
    applyTextColours();
}

QWidget* AboutDialog::buildAboutTab()
{
    // Made without a parent: addTab() in the constructor takes the page over, and its widgets are
    // deleted with it.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(10);
    layout->setContentsMargins(24, 20, 24, 20);

    auto* logo = new QLabel(page);
    logo->setObjectName(QStringLiteral("aboutLogo"));
    logo->setAlignment(Qt::AlignCenter);
    // Gathered in one string and set once, because a second setStyleSheet() would replace the
    // first. The white ground is the same in both themes, so applyTextColours() leaves the logo
    // alone.
    QString logoStyle = QStringLiteral("background: white; border-radius: 10px; padding: 10px 20px;");
    const QPixmap pixmap(QStringLiteral(":/icons/Logo_rectangle.png"));
    // A pixmap that could not be loaded is null; the name in bold text then takes its place.
    if (pixmap.isNull()) {
        logo->setText(QStringLiteral("Velmora PDF"));
        logoStyle += QStringLiteral("font-size: 20px; font-weight: bold; color: #2563EB;");
    } else {
        logo->setPixmap(pixmap.scaledToWidth(200, Qt::SmoothTransformation));
    }
    logo->setStyleSheet(logoStyle);
    layout->addWidget(logo);

    auto* version = new QLabel(QStringLiteral("Velmora PDF — Version %1").arg(QLatin1String(kVersion)), page);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);
    m_version = version;

    auto* credit = centredRichLabel(QStringLiteral("Developed by <b>the Velmora PDF team</b>"), page);
    credit->setObjectName(QStringLiteral("aboutCredit"));
    layout->addWidget(credit);
    m_credit = credit;

    auto* description = new QLabel(QStringLiteral("Fast, portable PDF viewer built for engineers and architects.\n"
                                                  "View, search, merge, split, and reorder large PDF sets\n"
                                                  "with no installation required."),
                                   page);
    description->setObjectName(QStringLiteral("aboutDescription"));
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    layout->addWidget(description);
    m_description = description;
    layout->addSpacing(8);

    // The maker's addresses all live on the site this build names; a build without one
    // shows the names without links rather than addresses that lead nowhere.
    const QUrl site = updateSiteUrl(builtInUpdateHost());
    // Encoded for use as an address, then escaped for use in an attribute: an "&" becomes "&amp;",
    // and a quote cannot end the href early.
    const QString siteHref = site.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString sponsorName = QStringLiteral("Velmora Software");
    // Both texts go into one arg() call, which fills the places in a single pass. With two calls
    // in a row, a "%20" in the encoded address could be taken for a place marker by the second.
    const QString sponsorLink = site.isEmpty()
                                    ? QStringLiteral("<b>%1</b>").arg(sponsorName)
                                    : QStringLiteral("<a href=\"%1\"><b>%2</b></a>").arg(siteHref, sponsorName);
    // Left empty, as the grey of its first words is part of the markup and not known yet.
    // applyTextColours() joins those words to the link kept in m_sponsorLink.
    auto* sponsor = centredRichLabel(QString(), page);
    m_sponsor = sponsor;
    m_sponsorLink = sponsorLink;
    sponsor->setObjectName(QStringLiteral("aboutSponsor"));
    sponsor->setStyleSheet(QStringLiteral("margin-bottom: 2px;"));
    layout->addWidget(sponsor);

    auto* siteLabel = centredRichLabel(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(siteHref, site.host().toHtmlEscaped()), page);
    siteLabel->setObjectName(QStringLiteral("aboutSite"));
    // Without a site the label is still made but hidden, and the layout gives a hidden widget no
    // room.
    siteLabel->setVisible(!site.isEmpty());
    layout->addWidget(siteLabel);

    // One arg() fills both places marked %1. The page names are joined straight to the address, so
    // it has to end in a slash for the links to hold.
    auto* profiles = centredRichLabel(
        QStringLiteral("<a href=\"%1news\">News</a> &nbsp;·&nbsp; <a href=\"%1support\">Support</a>").arg(siteHref),
        page);
    profiles->setObjectName(QStringLiteral("aboutProfiles"));
    profiles->setStyleSheet(QStringLiteral("font-size: 11px; margin-top: 2px;"));
    profiles->setVisible(!site.isEmpty());
    layout->addWidget(profiles);

    layout->addStretch();
    return page;
}

void AboutDialog::applyTextColours()
{
    // The window's theme shows in the background its style sheet gave the parent; a
    // dialog of its own is drawn in the application's (light) palette.
    const QWidget* owner = parentWidget();
    const QColor background = (owner ? owner->palette() : palette()).color(QPalette::Window);
    // Lightness runs from 0 to 255, and the middle parts the themes: a background of #202020 has
    // 32 and counts as dark, one of #F0F0F0 has 240 and counts as light.
    const bool dark = background.lightness() < 128;
    // Each at least 4.5:1 against the backgrounds of both themes' dialogs and pages.
    const QString muted = dark ? QStringLiteral("#A3AAB6") : QStringLiteral("#4B5563");
    const QString credit = dark ? QStringLiteral("#B8BEC8") : QStringLiteral("#4B5563");
    const QString body = dark ? QStringLiteral("#D1D5DB") : QStringLiteral("#374151");
    m_version->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(muted));
    m_credit->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; margin-top: 2px;").arg(credit));
    m_description->setStyleSheet(QStringLiteral("color: %1; margin-top: 6px;").arg(body));
    // The colour sits in a span around the first words only, so the link after them keeps its own.
    m_sponsor->setText(QStringLiteral("<span style=\"color:%1; font-size:11px;\">Sponsored by</span> ").arg(muted)
                       + m_sponsorLink);
    // The notices come with their grey written into the markup, where the label style sheets do
    // not reach. For a dark background that exact text is exchanged, "color:#6B7280;" becoming
    // "color:#A3AAB6;"; a colour spelled in another way, with a blank after the colon for
    // instance, stays as it is.
    QString notices = thirdPartyNoticesHtml();
    if (dark)
        notices.replace(QStringLiteral("color:#6B7280;"), QStringLiteral("color:%1;").arg(muted));
    m_notices->setHtml(notices);
}

QWidget* AboutDialog::buildLicensesTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* browser = new QTextBrowser(page);
    browser->setObjectName(QStringLiteral("noticesBrowser"));
    browser->setOpenExternalLinks(true);
    m_notices = browser;
    // The stretch of 1 gives the browser all spare height, while the button below keeps its own.
    layout->addWidget(browser, 1);

    auto* open = new QPushButton(QStringLiteral("Open full notices…"), page);
    open->setObjectName(QStringLiteral("openNotices"));
    connect(open, &QPushButton::clicked, this, &AboutDialog::showNotices);
    layout->addWidget(open, 0, Qt::AlignRight);
    return page;
}

void AboutDialog::showNotices()
{
    QString text;
    QFile file(thirdPartyNoticesPath());
    // Text mode turns CRLF line ends into plain LF. When the file cannot be opened, the window
    // still appears, with a message in place of the notices.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        text = QString::fromUtf8(file.readAll());
        file.close();
    } else {
        text = QStringLiteral("Full notices file not found next to the executable.");
    }

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("noticesDialog"));
    // Each press makes a new window, which deletes itself when closed. As a child of this dialog
    // it goes with it at the latest, and it can be used even while this one is modal.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowTitle(QStringLiteral("Third-Party Licenses"));
    dialog->resize(800, 600);

    auto* layout = new QVBoxLayout(dialog);
    auto* view = new QPlainTextEdit(dialog);
    view->setObjectName(QStringLiteral("noticesText"));
    view->setReadOnly(true);
    QFont font(QStringLiteral("Courier New"), 9);
    // Where Courier New is not installed, the hint has Qt pick another fixed-width font, so that
    // text laid out in columns stays aligned.
    font.setStyleHint(QFont::Monospace);
    view->setFont(font);
    view->setPlainText(text);
    layout->addWidget(view);

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setFixedWidth(80);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    row->addWidget(close);
    layout->addLayout(row);

    // show() returns at once, which is why the window is made with new: a local one would be gone
    // at the end of this method.
    dialog->show();
}
