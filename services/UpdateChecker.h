#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches the maker's update manifest "/version.json" once per check and compares the
// announced version with this build's. GUI thread only; each check() ends in exactly one
// of the three signals, later. TLS errors are never ignored.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kCurrentVersion = "2.2.4";

    // Uses the update host chosen at build time.
    explicit UpdateChecker(QObject* parent = nullptr);
    // Asks the given host through the given manager (owned from now on; null for its own).
    UpdateChecker(const QString& host, QNetworkAccessManager* network, QObject* parent);

    void check();

    // Dotted decimal comparison: negative, zero or positive as a is older than, equal to
    // or newer than b. Parts that are missing or not numbers count as 0.
    static int compareVersions(const QString& a, const QString& b);

signals:
    void updateAvailable(const QString& newVersion, const QString& title, const QString& body, bool blocking);
    void checkFailed(const QString& reason);
    void upToDate();

private:
    void onReplyFinished(QNetworkReply* reply);

    QNetworkAccessManager* m_network;
    QString m_host;
};
