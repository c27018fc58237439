#include "Startup.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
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
