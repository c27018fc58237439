#pragma once

#include <QString>
#include <QUrl>

// The maker's web server, which serves the update manifest and the download page. It is
// chosen when the program is built; an empty host means the build has none.
QString builtInUpdateHost();

// The download page on a host: its root address, or an empty URL for an empty host.
QUrl updateSiteUrl(const QString& host);
