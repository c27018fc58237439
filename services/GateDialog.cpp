/*
 * Builds the modal update prompt in two forms, chosen once by the blocking flag. The optional form
 * closes in the usual ways, while the blocking one refuses both ways out, closeEvent() and
 * reject(), until onExit() has set m_exitChosen. The constructor lays out the widgets and picks
 * the second button; clicks then lead to onDownload(), onExit() or QDialog::accept(). The download
 * address is fixed at construction and serves both the default body text and the button.
 */
#include "GateDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ServiceResources.h"
#include "UpdateHost.h"

GateDialog::GateDialog(const QString& title, const QString& body, bool blocking, QWidget* parent)
    : GateDialog(title, body, blocking, updateSiteUrl(builtInUpdateHost()), parent)
{
}

GateDialog::GateDialog(const QString& title, const QString& body, bool blocking, const QUrl& downloadPage,
                       QWidget* parent)
    : QDialog(parent)
    , m_blocking(blocking)
    , m_downloadPage(downloadPage)
{
    // The header icon is read from ":/icons/" below, so registration has to come first; without it
    // the pixmap would be null and the icon label blank.
    initServiceResources();
    setWindowTitle(blocking ? QStringLiteral("Update Required") : QStringLiteral("Update Available"));
    setModal(true);
    resize(460, 300);
    setMinimumSize(460, 300);
    if (blocking) {
        // Without the customise hint Qt puts the default frame buttons back.
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
                       & ~Qt::WindowCloseButtonHint);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("gateIcon"));
    icon->setFixedSize(32, 32);
    icon->setPixmap(QPixmap(QStringLiteral(":/icons/Velmora.ico"))
                        .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The fallback reads the window title, so setWindowTitle() must already have run.
    auto* heading = new QLabel(title.isEmpty() ? windowTitle() : title, this);
    heading->setObjectName(QStringLiteral("gateHeading"));
    heading->setStyleSheet(QStringLiteral("font-size:14pt; font-weight:bold;"));
    header->addWidget(icon);
    header->addWidget(heading, 1);
    layout->addLayout(header);

    QString text = body;
    if (text.isEmpty()) {
        text = QStringLiteral("A new version is available.");
        if (!m_downloadPage.isEmpty()) {
            // The two-argument arg() fills both markers in one pass. With chained calls, a "%2F"
            // inside the encoded URL would be taken for the second marker.
            text += QStringLiteral("<br>Please download from <a href=\"%1\">%2</a>.")
                        .arg(m_downloadPage.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                             m_downloadPage.host().toHtmlEscaped());
        }
    }
    auto* bodyLabel = new QLabel(text, this);
    bodyLabel->setObjectName(QStringLiteral("gateBody"));
    bodyLabel->setWordWrap(true);
    // A caller's body is read as HTML too, so a plain newline in it shows as a space.
    bodyLabel->setTextFormat(Qt::RichText);
    bodyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       | Qt::LinksAccessibleByKeyboard);
    // The label opens a clicked link by itself, without passing through onDownload(), so the
    // dialog stays open after it.
    bodyLabel->setOpenExternalLinks(true);
    bodyLabel->setStyleSheet(QStringLiteral("font-size:10pt;"));
    layout->addWidget(bodyLabel);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* download = new QPushButton(QStringLiteral("Download new version"), this);
    download->setObjectName(QStringLiteral("gateDownload"));
    download->setDefault(true);
    connect(download, &QPushButton::clicked, this, &GateDialog::onDownload);
    buttons->addWidget(download);
    // m_exitButton stays null in the optional form.
    if (blocking) {
        m_exitButton = new QPushButton(QStringLiteral("Exit"), this);
        m_exitButton->setObjectName(QStringLiteral("gateExit"));
        connect(m_exitButton, &QPushButton::clicked, this, &GateDialog::onExit);
        buttons->addWidget(m_exitButton);
    } else {
        auto* close = new QPushButton(QStringLiteral("Close"), this);
        close->setObjectName(QStringLiteral("gateClose"));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(close);
    }
    layout->addLayout(buttons);

    qDebug().noquote() << "[gate] dialog created blocking=" << (blocking ? "true" : "false");
}

// An empty address opens nothing, yet the optional dialog still closes. The blocking one stays up
// after the page opens, leaving "Exit" as the next step.
void GateDialog::onDownload()
{
    qDebug().noquote() << "[gate] opening" << m_downloadPage.toString();
    if (!m_downloadPage.isEmpty())
        QDesktopServices::openUrl(m_downloadPage);
    if (!m_blocking)
        accept();
}

void GateDialog::onExit()
{
    qDebug().noquote() << "[gate] blocking exit";
    // Set before quit(), which sends close events to the open windows; closeEvent() tests the flag
    // at that moment.
    m_exitChosen = true;
    QCoreApplication::quit();
    // quit() is dropped while another window refuses to close or before the application's
    // loop runs; the user chose to leave, so every running loop ends regardless.
    QCoreApplication::exit(0);
}

// Handles close requests from the window manager, which can arrive even though the blocking form
// has no close button. QDialog::closeEvent() calls reject() on a visible dialog, so both overrides
// must test the same condition, or an allowed close would be stopped halfway.
void GateDialog::closeEvent(QCloseEvent* event)
{
    if (m_blocking && !m_exitChosen) {
        qDebug().noquote() << "[gate] closeEvent ignored (blocking)";
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape calls this directly, without a close event, so the check in closeEvent() alone would not
// hold the dialog open.
void GateDialog::reject()
{
    if (m_blocking && !m_exitChosen) {
        qDebug().noquote() << "[gate] Esc pressed — ignored (blocking)";
        return;
    }
    QDialog::reject();
}
