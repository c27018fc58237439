/*
 * Shows one translation at a time in a translucent tool window near an anchor point. The window is
 * reused: showTranslation() replaces the texts, sizes the window, places it, fades it in and
 * restarts the hide timer, and that order matters because placement() needs the final size. The
 * label holds escaped HTML, so m_translation keeps the plain text for onCopy(). placement() is
 * pure arithmetic on its arguments and needs no window.
 */
#include "TranslationPopup.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TranslationPopup::TranslationPopup(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_sourceLabel(new QLabel(this))
    , m_translationLabel(new QLabel(this))
    , m_copiedLabel(new QLabel(QStringLiteral("Copied!"), this))
    , m_copyButton(new QPushButton(QStringLiteral("Copy"), this))
    , m_closeButton(new QPushButton(QStringLiteral("×"), this))
    , m_hideTimer(new QTimer(this))
{
    // Leaves the corners outside the rounded shape drawn by paintEvent() transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // With the width fixed, adjustSize() changes just the height, to fit the wrapped texts.
    setFixedWidth(kWidth);

    // Both texts come from the PDF or from a remote service: never let them act as markup.
    m_sourceLabel->setObjectName(QStringLiteral("sourceLabel"));
    m_sourceLabel->setTextFormat(Qt::PlainText);
    m_sourceLabel->setWordWrap(true);
    m_sourceLabel->setStyleSheet(QStringLiteral("color:#666; font-size:9pt; font-style:italic;"));

    m_translationLabel->setObjectName(QStringLiteral("translationLabel"));
    m_translationLabel->setTextFormat(Qt::RichText);
    m_translationLabel->setWordWrap(true);
    m_translationLabel->setStyleSheet(QStringLiteral("font-weight:bold; font-size:11pt; color:#1a1a1a;"));

    m_copiedLabel->setObjectName(QStringLiteral("copiedLabel"));
    m_copiedLabel->setStyleSheet(QStringLiteral("color:#2E8B57; font-size:9pt;"));
    m_copiedLabel->hide();

    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    m_copyButton->setFlat(true);
    m_copyButton->setCursor(Qt::PointingHandCursor);
    connect(m_copyButton, &QPushButton::clicked, this, &TranslationPopup::onCopy);

    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setFixedSize(20, 20);
    m_closeButton->setStyleSheet(QStringLiteral(
        "QPushButton {  color:#6B7280; font-size:13px; font-weight:bold;  border:none; border-radius:4px;"
        " padding:0; background:transparent; }QPushButton:hover { background:#E5E7EB; color:#111827; }"));
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::hide);

    auto* row = new QHBoxLayout;
    row->addWidget(m_copyButton);
    row->addWidget(m_copiedLabel);
    row->addStretch();
    row->addWidget(m_closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    layout->addWidget(m_sourceLabel);
    layout->addWidget(m_translationLabel);
    layout->addLayout(row);

    m_hideTimer->setObjectName(QStringLiteral("hideTimer"));
    // Starting a running timer begins its interval again, so a new translation gets the full time
    // even if an older one was about to hide.
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

TranslationPopup::~TranslationPopup() = default;

QPoint TranslationPopup::placement(const QSize& size, const QPoint& anchor, const QRect& available)
{
    const int w = size.width();
    const int h = size.height();
    // In an area 1920 wide starting at 0, a 340 wide popup anchored at x = 500 gets 500 - 170 =
    // 330. At x = 1900 it would get 1730, which is beyond 1919 - 340 = 1579 and is cut to that.
    int x = anchor.x() - w / 2;
    if (x > available.right() - w)
        x = available.right() - w;
    // Tested after the right side, so the left edge wins when the popup is wider than the area.
    if (x < available.left())
        x = available.left();

    // For a height of 100 and an area starting at 0, an anchor at y = 400 gives 400 - 100 - 12 =
    // 288. An anchor at y = 50 gives -62, so the popup goes below, at 62.
    int y = anchor.y() - h - kAnchorGap;
    if (y < available.top())
        y = anchor.y() + kAnchorGap;
    // Below the anchor may run past the bottom of the screen; pull it back up, but never
    // above the top.
    if (y + h - 1 > available.bottom())
        y = available.bottom() - h + 1;
    // Needed again because pulling up a popup taller than the area puts it above the top.
    if (y < available.top())
        y = available.top();
    return {x, y};
}

void TranslationPopup::showTranslation(const QString& original, const QString& translation, const QPoint& anchor)
{
    m_sourceLabel->setText(original);
    // The translation label stays rich text for the placeholder; real text is escaped.
    m_translationLabel->setText(translation.isEmpty()
                                    ? QStringLiteral("<i>(no translation)</i>")
                                    : translation.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    m_translation = translation;
    // Hidden before adjustSize(), since the layout leaves hidden widgets out of the size.
    m_copiedLabel->hide();

    adjustSize();
    // Without a primary screen this stays a null rectangle, and the limits in placement() then put
    // the popup at (0, 0).
    QRect available;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry();
    move(placement(size(), anchor, available));

    // Zero before show(), or the window could flash at full opacity before the animation's first
    // step.
    setWindowOpacity(0.0);
    show();
    raise();

    // A new animation for each call; it deletes itself when it stops, and the popup as parent
    // deletes it if the popup goes first.
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    m_hideTimer->start(kVisibleMs);
}

void TranslationPopup::onCopy()
{
    QGuiApplication::clipboard()->setText(m_translation, QClipboard::Clipboard);
    m_copiedLabel->show();
    // With the popup as context object, the call is dropped if the popup is destroyed before the
    // time is up.
    QTimer::singleShot(kCopiedMs, this, [this] { m_copiedLabel->hide(); });
}

void TranslationPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 255, 255, 245));
    painter.setPen(QPen(QColor(200, 200, 200), 1));
    // Inset by one pixel on each side, so the outline is not cut off at the window's edge.
    painter.drawRoundedRect(QRectF(1, 1, width() - 2.0, height() - 2.0), 8, 8);
}
