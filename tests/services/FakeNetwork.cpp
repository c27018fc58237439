/*
 * Answers network requests from per-host queues and plays each answer back as a reply that
 * finishes later. The manager records the request, takes the next response for its host and hands
 * it to a FakeReply, which copies the body and serves it through readData().
 */
#include "FakeNetwork.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

QNetworkReply* FakeNetworkManager::createRequest(Operation op, const QNetworkRequest& request,
                                                 QIODevice* outgoingData)
{
    // Reading the body here uses up the caller's device, so the recorded copy is the only one left
    // for a test to inspect.
    m_requests.append({op, request, outgoingData ? outgoingData->readAll() : QByteArray()});
    FakeResponse response;
    QQueue<FakeResponse>& queue = m_responses[request.url().host()];
    // A host with nothing queued looks like a refused connection, so a test that forgets a
    // response gets an error instead of waiting forever.
    if (queue.isEmpty()) {
        response.error = QNetworkReply::ConnectionRefusedError;
        response.errorString = QStringLiteral("Connection refused");
    } else {
        response = queue.dequeue();
    }
    return new FakeReply(op, request, response, this);
}

FakeReply::FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request,
                     const FakeResponse& response, QObject* parent)
    : QNetworkReply(parent)
    , m_data(response.body)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    // open() clears the error text, so it comes first.
    open(QIODevice::ReadOnly);
    if (response.error != QNetworkReply::NoError) {
        setError(response.error, response.errorString.isEmpty()
                                     ? QStringLiteral("Error transferring %1 - server replied: Forbidden")
                                           .arg(request.url().toString())
                                     : response.errorString);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 403);
    } else {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
    }
    // Queued, so the signals come only after the caller has the reply and could connect to it. As
    // this object is the context, deleting the reply first drops the call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            setFinished(true);
            if (error() != QNetworkReply::NoError)
                emit errorOccurred(error());
            emit readyRead();
            emit finished();
        },
        Qt::QueuedConnection);
}

// The base class adds what QIODevice has already buffered; without it, bytes taken from m_data but
// not yet read would be missing from the count.
qint64 FakeReply::bytesAvailable() const
{
    return m_data.size() - m_pos + QIODevice::bytesAvailable();
}

qint64 FakeReply::readData(char* data, qint64 maxSize)
{
    const qint64 n = std::min(maxSize, qint64(m_data.size()) - m_pos);
    // -1 tells QIODevice that no more data will come.
    if (n <= 0)
        return -1;
    std::memcpy(data, m_data.constData() + m_pos, size_t(n));
    m_pos += n;
    return n;
}
