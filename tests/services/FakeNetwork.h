#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQueue>
#include <QString>

// A network layer for tests: nothing leaves the process. Requests are recorded; each is
// answered, after the call that sent it has returned, by the next response queued for
// its host.
struct FakeResponse
{
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Empty: a text in Qt's own form, which quotes the request URL.
    QString errorString;
};

struct RecordedRequest
{
    QNetworkAccessManager::Operation operation;
    QNetworkRequest request;
    QByteArray body;
};

class FakeNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    void enqueue(const QString& host, const FakeResponse& response) { m_responses[host].enqueue(response); }
    const QList<RecordedRequest>& requests() const { return m_requests; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    QHash<QString, QQueue<FakeResponse>> m_responses;
    QList<RecordedRequest> m_requests;
};

class FakeReply : public QNetworkReply
{
    Q_OBJECT
public:
    FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, const FakeResponse& response,
              QObject* parent);

    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};
