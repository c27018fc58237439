#include "Startup.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>
#include <QStyleFactory>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <csignal>

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

void setApplicationIdentity(QApplication& app)
{
    app.setApplicationName(QStringLiteral("Velmora PDF"));
    app.setApplicationVersion(QStringLiteral("2.2.4"));
    qDebug() << "[gate] app version =" << "2.2.4";
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setOrganizationDomain(QStringLiteral("velmora.invalid"));
}

void prepareInterface(QApplication& app)
{
    // Every later pool task (opening, scans, searches, cache writes) sees at least 4 threads.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"Noto Sans", "Segoe UI", "Helvetica Neue", "Helvetica", "Arial"}) {
        if (installed.contains(QLatin1String(family), Qt::CaseSensitive)) {
            app.setFont(QFont(QLatin1String(family), 9));
            break;
        }
    }
}

QSize firstWindowSize(QSize available)
{
    return QSize(1280, 800).boundedTo(available.expandedTo(QSize(1, 1)));
}

void showFirstWindow(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen) {
        window.resize(1280, 800);
        window.show();
        return;
    }
    const QRect available = screen->availableGeometry();
    window.resize(firstWindowSize(available.size()));
    window.show();
    const QRect frame = window.frameGeometry();
    if (available.contains(frame))
        return;
    // The decorations are known only once the window is shown.
    const QSize decorations = frame.size() - window.size();
    window.resize(firstWindowSize(available.size() - decorations));
    window.move(available.topLeft());
}
