/*
 * Builds a small fixed-size card that stays hidden until showUpdate() fills in the version and
 * stores the download address. The close button just hides the card, so a later showUpdate()
 * brings it back; the download button hands the stored address to the desktop and leaves the card
 * open. Colours come from one style sheet on the card, which applyTheme() rebuilds and which finds
 * its targets by the object names given in the constructor. Renaming a part therefore means
 * changing the style sheet too.
 */
#include "UpdateBanner.h"

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

UpdateBanner::UpdateBanner(QWidget* parent)
    : QFrame(parent)
    , m_message(new QLabel(this))
{
    // The size does not follow the content: a long message wraps inside 320 x 130 and does not
    // make the card grow.
    setFixedSize(320, 130);
    setObjectName(QStringLiteral("updateCard"));
    // An explicit hide() keeps Qt from showing the card along with its parent.
    hide();

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    // The widget takes ownership of the effect and deletes any effect it had before.
    setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 14, 16);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* bell = new QLabel(QStringLiteral("🔔"), this);
    bell->setStyleSheet(QStringLiteral("font-size:16px;"));
    auto* title = new QLabel(QStringLiteral("Update Available"), this);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setStyleSheet(QStringLiteral("font-weight:600; font-size:13px;"));
    auto* close = new QPushButton(QStringLiteral("×"), this);
    close->setObjectName(QStringLiteral("updateClose"));
    close->setFixedSize(24, 24);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QStringLiteral("Dismiss"));
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    header->addWidget(bell);
    // The stretch gives the title the spare width and so pushes the close button to the right
    // edge.
    header->addWidget(title, 1);
    header->addWidget(close);
    layout->addLayout(header);

    m_message->setObjectName(QStringLiteral("updateMsg"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("font-size:12px;"));
    layout->addWidget(m_message);

    auto* download = new QPushButton(QStringLiteral("⬇ Download Now"), this);
    download->setObjectName(QStringLiteral("updateDl"));
    download->setFixedHeight(30);
    download->setCursor(Qt::PointingHandCursor);
    connect(download, &QPushButton::clicked, this, &UpdateBanner::onDownload);
    layout->addWidget(download);

    applyTheme(false);
}

UpdateBanner::~UpdateBanner() = default;

// The label shows rich text because of the bold tag, so the version is escaped: a "<" in it
// appears as a character and does not start a tag.
void UpdateBanner::showUpdate(const QString& version, const QString& downloadUrl)
{
    m_downloadUrl = downloadUrl;
    m_message->setText(QStringLiteral("Version <b>%1</b> is now available.").arg(version.toHtmlEscaped()));
    show();
    // Siblings created later are stacked above the card and could cover it.
    raise();
}

// Replaces the card's whole style sheet, so it can be called again at any time. The font rules set
// on the bell, title and message are their own sheets and stay.
void UpdateBanner::applyTheme(bool dark)
{
    const QString card = dark ? QStringLiteral("background:#1E293B; border:1px solid #334155;")
                              : QStringLiteral("background:white; border:1px solid #E2E8F0;");
    setStyleSheet(QStringLiteral(
        "QFrame#updateCard { %1 border-radius:12px; }"
        "QLabel#updateTitle { color:%2; }"
        "QLabel#updateMsg { color:%3; }"
        "QPushButton#updateDl { background:#2563EB; color:white; border:none; border-radius:6px;"
        " font-size:12px; font-weight:600; }"
        "QPushButton#updateDl:hover { background:#1D4ED8; }"
        "QPushButton#updateClose { background:transparent; color:%4; border:none; border-radius:4px;"
        " font-size:14px; font-weight:bold; }"
        "QPushButton#updateClose:hover { background:%5; color:%6; }")
                      .arg(card, dark ? QStringLiteral("#F1F5F9") : QStringLiteral("#1E293B"),
                           dark ? QStringLiteral("#94A3B8") : QStringLiteral("#64748B"),
                           dark ? QStringLiteral("#64748B") : QStringLiteral("#94A3B8"),
                           dark ? QStringLiteral("#334155") : QStringLiteral("#F1F5F9"),
                           dark ? QStringLiteral("#F1F5F9") : QStringLiteral("#1E293B")));
}

// A click does nothing while the stored address is empty, as it is before the first showUpdate().
void UpdateBanner::onDownload()
{
    if (m_downloadUrl.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl(m_downloadUrl));
}
