/*
 * Reads the host from the VELMORA_UPDATE_HOST build macro and makes https addresses from a host
 * name.
 */
#include "UpdateHost.h"

#ifndef VELMORA_UPDATE_HOST
#define VELMORA_UPDATE_HOST ""
#endif

QString builtInUpdateHost()
{
    return QString::fromUtf8(VELMORA_UPDATE_HOST).trimmed();
}

QUrl updateSiteUrl(const QString& host)
{
    if (host.isEmpty())
        return {};
    return QUrl(QStringLiteral("https://") + host + QLatin1Char('/'));
}
