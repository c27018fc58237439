/*
 * Sets process-wide state at start-up: one signal's disposition and the names Qt keeps for the
 * application.
 */
#include "ProcessStart.h"

#include <QCoreApplication>
#include <QDebug>

#include <csignal>

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

void setApplicationIdentity(QCoreApplication& app)
{
    app.setApplicationName(QStringLiteral("Velmora PDF"));
    app.setApplicationVersion(QStringLiteral("2.2.4"));
    // The leading "[" lets this line into the default log.
    qDebug() << "[gate] app version =" << "2.2.4";
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setOrganizationDomain(QStringLiteral("velmora.invalid"));
}
