/*
 * Downloads a JSON manifest over https and turns it into one of three signals. check() starts the
 * request and returns; onReplyFinished() later stops with checkFailed() at a network error, a body
 * that is not a JSON object or a blank version, in that order. Otherwise compareVersions() decides
 * between upToDate() and updateAvailable().
 */
#include "UpdateChecker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "UpdateHost.h"

UpdateChecker::UpdateChecker(QObject* parent)
    : UpdateChecker(builtInUpdateHost(), nullptr, parent)
{
}

// A manager made here has no parent at first; the setParent() call below covers both cases, so the
// checker deletes its own manager and a given one alike.
UpdateChecker::UpdateChecker(const QString& host, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager)
    , m_host(host)
{
    m_network->setParent(this);
}

void UpdateChecker::check()
{
    if (m_host.isEmpty()) {
        // A build without an update server: nothing to ask, which counts as a failed check.
        QMetaObject::invokeMethod(
            this, [this] { emit checkFailed(QStringLiteral("no update server configured")); },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(QUrl(QStringLiteral("https://") + m_host + QStringLiteral("/version.json")));
    request.setRawHeader("User-Agent", QByteArray("VelmoraPDF/") + kCurrentVersion);
    QNetworkReply* reply = m_network->get(request);
    // With this as the context object, the connection ends when the checker is destroyed, so the
    // lambda cannot run on a dead object.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

// Compares part by part as numbers, not as text: "2.10" is newer than "2.9" because 10 > 9, and
// "2.2" equals "2.2.0".
int UpdateChecker::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype n = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int l = i < left.size() ? left.at(i).toInt() : 0;
        const int r = i < right.size() ? right.at(i).toInt() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

void UpdateChecker::onReplyFinished(QNetworkReply* reply)
{
    // Deferred because this runs inside the reply's own signal; the body can still be read below,
    // and the early returns need no clean-up.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        emit checkFailed(reply->errorString());
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    if (!doc.isObject()) {
        emit checkFailed(QStringLiteral("invalid response"));
        return;
    }
    const QJsonObject manifest = doc.object();
    const QString version = manifest.value(QStringLiteral("version")).toString().trimmed();
    if (version.isEmpty()) {
        emit checkFailed(QStringLiteral("empty version"));
        return;
    }
    // A version without numbers reads as 0 and so ends here as up to date.
    if (compareVersions(version, QString::fromLatin1(kCurrentVersion)) <= 0) {
        emit upToDate();
        return;
    }
    // Missing texts arrive empty, and blocking is true only for a JSON true, not for the string
    // "true".
    emit updateAvailable(version, manifest.value(QStringLiteral("title")).toString().trimmed(),
                         manifest.value(QStringLiteral("body")).toString().trimmed(),
                         manifest.value(QStringLiteral("blocking")).toBool(false));
}
