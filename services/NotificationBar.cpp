/*
 * Shows a fixed-width notice card and remembers, per id, which notices were dismissed. The card
 * starts hidden; a caller fills it with setText() and then calls showBar(), which sizes it to the
 * text it holds at that point. The close button runs onDismiss(), which signals and hides but
 * stores nothing. To keep a notice away in later runs, a caller has to call markDismissed() with
 * its id and ask isDismissed() before showing it.
 */
#include "NotificationBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// The id is appended as it stands: "news" gives "notifications/dismissed/news". A slash inside an
// id would open a further settings group.
QString dismissedKey(const QString& id)
{
    return QStringLiteral("notifications/dismissed/") + id;
}

} // namespace

NotificationBar::NotificationBar(QWidget* parent)
    : QFrame(parent)
    , m_title(new QLabel(this))
    , m_body(new QLabel(this))
    , m_close(new QPushButton(QStringLiteral("×"), this))
{
    setFixedWidth(300);
    setObjectName(QStringLiteral("notifBar"));
    // The "#notifBar" selector keeps the border on the card itself. QLabel derives from QFrame, so
    // a plain QFrame rule would frame the labels as well.
    setStyleSheet(QStringLiteral(
        "QFrame#notifBar { background:white; border:1px solid #E2E8F0;  border-radius:12px; }"
        "QPushButton#notifClose { background:transparent; color:#5C5C5C;  border:none; border-radius:4px;"
        " font-size:14px; font-weight:bold; }"
        "QPushButton#notifClose:hover { background:#E5E5E5; color:#1A1A1A; }"));
    // Without an explicit hide, a child widget appears together with its parent.
    hide();

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* bell = new QLabel(QStringLiteral("🔔"), this);
    bell->setStyleSheet(QStringLiteral("font-size:14px;"));
    bell->setFixedWidth(20);
    m_title->setObjectName(QStringLiteral("notifTitle"));
    m_title->setStyleSheet(QStringLiteral("font-weight:bold; font-size:10pt;"));
    m_close->setObjectName(QStringLiteral("notifClose"));
    m_close->setFixedSize(24, 24);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setToolTip(QStringLiteral("Dismiss"));
    connect(m_close, &QPushButton::clicked, this, &NotificationBar::onDismiss);
    header->addWidget(bell);
    header->addWidget(m_title, 1);
    header->addWidget(m_close);

    m_body->setObjectName(QStringLiteral("notifBody"));
    m_body->setWordWrap(true);
    m_body->setStyleSheet(QStringLiteral("font-size:9pt; color:#1a1a1a;"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addLayout(header);
    layout->addWidget(m_body);
}

void NotificationBar::setText(const QString& title, const QString& body)
{
    m_title->setText(title);
    m_body->setText(body);
}

void NotificationBar::showBar()
{
    // The width is fixed, so only the height follows the wrapped body text.
    adjustSize();
    show();
    raise();
}

void NotificationBar::onDismiss()
{
    // Emitted before hiding, so directly connected slots run while the card is still visible.
    emit dismissed();
    hide();
}

bool NotificationBar::isDismissed(const QString& id)
{
    return QSettings().value(dismissedKey(id), false).toBool();
}

void NotificationBar::markDismissed(const QString& id)
{
    QSettings().setValue(dismissedKey(id), true);
}
