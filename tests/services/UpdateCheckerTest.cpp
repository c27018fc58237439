/*
 * Checks how the update checker compares versions, reads the manifest and reports failures.
 * runCheck() starts one check, waits for one of three signals and returns it as an Outcome, which
 * the tests compare with the expected kind and arguments. Most checks run against a fake network
 * with a queued manifest; the last one talks to a local server over a real socket, because a
 * failed TLS handshake is what it is about.
 */
#include <QEventLoop>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "FakeNetwork.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"
#include "UpdateChecker.h"

namespace {

const QString kHost = QStringLiteral("updates.velmora.test");

struct Outcome
{
    QString kind; // "available", "failed", "upToDate" or "none"
    // The arguments of the signal that arrived; left empty for "upToDate" and "none".
    QList<QVariant> args;
};

Outcome runCheck(UpdateChecker& checker)
{
    // The spies record the signals and their arguments, while the connections below merely end the
    // wait. Both must be in place before check() is called.
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop, &QEventLoop::quit);
    QObject::connect(&checker, &UpdateChecker::checkFailed, &loop, &QEventLoop::quit);
    QObject::connect(&checker, &UpdateChecker::upToDate, &loop, &QEventLoop::quit);
    // If no signal comes within ten seconds the loop ends anyway, the count below fails and the
    // kind is "none".
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    checker.check();
    EXPECT_EQ(available.count() + failed.count() + upToDate.count(), 0) << "answered inside check()";
    loop.exec();
    // Lets a second queued signal arrive, so that a check reporting two outcomes fails the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(available.count() + failed.count() + upToDate.count(), 1);
    if (!available.isEmpty())
        return {QStringLiteral("available"), available.first()};
    if (!failed.isEmpty())
        return {QStringLiteral("failed"), failed.first()};
    if (!upToDate.isEmpty())
        return {QStringLiteral("upToDate"), {}};
    return {QStringLiteral("none"), {}};
}

} // namespace

TEST(UpdateVersions, DottedNumbersCompareNumerically)
{
    const struct
    {
        const char* announced;
        int expected;
    } cases[] = {
        {"2.2.4", 0},  {"2.2.4.0", 0}, {"2.2.5", 1},  {"2.3", 1},        {"3", 1},
        {"2.2.4.1", 1}, {"2.10.0", 1}, {"2.2.3", -1}, {"1.9.9", -1},     {"v2.3.0", -1},
        {"2.2.4-beta", -1}, {"2..5", -1}, {"2.2.99999999999", -1},
    };
    for (const auto& c : cases) {
        const int got = UpdateChecker::compareVersions(QString::fromLatin1(c.announced), QStringLiteral("2.2.4"));
        // Reduces the result to -1, 0 or 1, so that only its sign matters.
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.announced;
    }
}

TEST_F(ServiceTest, UpdateCheckOutcomesFollowTheManifest)
{
    // The version column holds the expected error text in the "failed" rows. Texts are trimmed,
    // and blocking counts only as a JSON boolean: the string "true" gives false. A version given
    // as the number 2.3 is treated as empty, and a reply that is not a JSON object is invalid. An
    // older version is no update even when it is marked as blocking.
    const struct
    {
        const char* body;
        const char* kind;
        const char* version;
        const char* title;
        bool blocking;
    } cases[] = {
        {R"({"version":" 2.3.0 ","title":" New ","body":" <b>x</b> ","blocking":true})", "available", "2.3.0", "New", true},
        {R"({"version":"2.10.0","blocking":"true"})", "available", "2.10.0", "", false},
        {R"({"version":"2.2.4.0"})", "upToDate", "", "", false},
        {R"({"version":"v2.3.0"})", "upToDate", "", "", false},
        {R"({"version":"1.9.9","blocking":true})", "upToDate", "", "", false},
        {R"({"version":2.3})", "failed", "empty version", "", false},
        {R"({"version":"   "})", "failed", "empty version", "", false},
        {R"({})", "failed", "empty version", "", false},
        {R"(["2.3.0"])", "failed", "invalid response", "", false},
        {R"(<html>)", "failed", "invalid response", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto* net = new FakeNetworkManager;
        net->enqueue(kHost, {QByteArray(c.body), QNetworkReply::NoError, {}});
        UpdateChecker checker(kHost, net, nullptr);
        const Outcome outcome = runCheck(checker);
        EXPECT_EQ(outcome.kind, QString::fromLatin1(c.kind));
        if (outcome.kind == QLatin1String("available")) {
            // Stops before the indexed reads below if the signal has fewer arguments than
            // expected.
            ASSERT_EQ(outcome.args.size(), 4);
            EXPECT_EQ(outcome.args.at(0).toString(), QString::fromLatin1(c.version));
            EXPECT_EQ(outcome.args.at(1).toString(), QString::fromLatin1(c.title));
            EXPECT_EQ(outcome.args.at(3).toBool(), c.blocking);
        } else if (outcome.kind == QLatin1String("failed")) {
            EXPECT_EQ(outcome.args.at(0).toString(), QString::fromLatin1(c.version));
        }
        ASSERT_EQ(net->requests().size(), 1);
        const RecordedRequest& sent = net->requests().first();
        EXPECT_EQ(sent.operation, QNetworkAccessManager::GetOperation);
        EXPECT_EQ(sent.request.url().toString(), QStringLiteral("https://updates.velmora.test/version.json"));
        // The announced versions above are judged against this same 2.2.4.
        EXPECT_EQ(sent.request.rawHeader("User-Agent"), QByteArray("VelmoraPDF/2.2.4"));
    }
}

TEST_F(ServiceTest, UpdateCheckNetworkErrorFails)
{
    auto* net = new FakeNetworkManager;
    net->enqueue(kHost, {{}, QNetworkReply::HostNotFoundError, QStringLiteral("Host not found")});
    UpdateChecker checker(kHost, net, nullptr);
    const Outcome outcome = runCheck(checker);
    EXPECT_EQ(outcome.kind, QStringLiteral("failed"));
    EXPECT_EQ(outcome.args.value(0).toString(), QStringLiteral("Host not found"));
}

TEST_F(ServiceTest, UpdateCheckWithoutAHostFailsWithoutNetwork)
{
    auto* net = new FakeNetworkManager;
    UpdateChecker checker(QString(), net, nullptr);
    // runCheck() also requires this failure to arrive after check() has returned, although no
    // request is made.
    EXPECT_EQ(runCheck(checker).kind, QStringLiteral("failed"));
    EXPECT_TRUE(net->requests().isEmpty());

    // This build names no update server either.
    UpdateChecker builtIn(nullptr);
    EXPECT_EQ(runCheck(builtIn).kind, QStringLiteral("failed"));
}

TEST_F(ServiceTest, UpdateCheckFailsWhenTheServerCannotProveItself)
{
    // A server on 127.0.0.1 that answers a valid manifest without TLS: if the handshake
    // failure were ignored the check would report an update.
    QTcpServer server;
    // No port is given, so the system picks a free one and parallel test runs do not collide.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // What arrives here is the client's opening of the TLS handshake. It is discarded
                // and answered with plain HTTP, which no TLS client can accept as a handshake.
                socket->readAll();
                const QByteArray body = R"({"version":"9.9.9","blocking":true})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    // The host may carry a port. No fake manager is passed, so that the request really reaches the
    // server above.
    UpdateChecker checker(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), nullptr, nullptr);
    EXPECT_EQ(runCheck(checker).kind, QStringLiteral("failed"));
}
