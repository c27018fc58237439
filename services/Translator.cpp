/*
 * Translates text into one fixed language, trying in turn the stored results, the web service at
 * kWebHost and, when that fails or yields nothing, the Gemini API. translate() returns at once;
 * the outcome arrives later from the event loop as finished() or failed(). Each request carries
 * its own text and cache key through the reply handlers, so several can be under way together, and
 * finished() repeats the original text for matching. Both services store their answers through
 * cachePut() under the key computed in translate().
 */
#include "Translator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

// Also part of cacheKey(), so after a change of language the results stored for the old one are no
// longer found.
const QString kTarget = QStringLiteral("vi");
const QString kWebHost = QStringLiteral("translate.googleapis.com");
const QString kGeminiHost = QStringLiteral("generativelanguage.googleapis.com");
const QString kGeminiModel = QStringLiteral("gemini-2.5-flash");
const QByteArray kUserAgent = "Mozilla/5.0 (compatible; VelmoraPDF/2.0.0)";

} // namespace

// The manager is created without a parent, because this object is not constructed yet; the other
// constructor adopts it.
Translator::Translator(QObject* parent)
    : Translator(new QNetworkAccessManager, parent)
{
}

Translator::Translator(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_saveTimer(new QTimer(this))
{
    // Takes ownership even of a manager passed in by a caller, so that one must be on the heap and
    // have no other owner.
    m_network->setParent(this);
    m_saveTimer->setObjectName(QStringLiteral("saveTimer"));
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(kSaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, &Translator::saveCache);

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The directory may not exist on a first run, and opening a file for writing would not create
    // it.
    QDir().mkpath(dataDir);
    m_cachePath = dataDir + QStringLiteral("/translate_cache.json");
}

Translator::~Translator() = default;

// Hashing gives a key of 40 hex digits whatever the length of the text. The separator character
// keeps target and text from running together: without it, "vi" with "a" and "v" with "ia" would
// hash alike. The text is not trimmed or case-folded, so "Hello" and "hello" are separate entries.
QString Translator::cacheKey(const QString& text)
{
    const QString material = kTarget + QChar(0x1F) + text;
    return QString::fromLatin1(
        QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha1).toHex());
}

void Translator::translate(const QString& text)
{
    const QString key = cacheKey(text);
    // Loading is put off until a lookup that the entries in memory cannot answer.
    if (!m_cacheLoaded && !m_cache.contains(key))
        loadCache();
    const auto hit = m_cache.constFind(key);
    if (hit != m_cache.constEnd()) {
        // Queued so that a cached answer, like a network one, arrives after translate().
        const QString translation = hit->text;
        // The lambda holds copies, since m_cache may change before the queued call runs. If this
        // object is destroyed first, the call is dropped.
        QMetaObject::invokeMethod(
            this, [this, text, translation] { emit finished(text, translation); },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(QUrl(QStringLiteral("https://") + kWebHost
                                 + QStringLiteral("/translate_a/single?client=gtx&sl=auto&tl=%1&dt=t").arg(kTarget)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", kUserAgent);
    // Without a limit a request that never completes would leave its caller without
    // any signal.
    request.setTransferTimeout(kRequestTimeoutMs);
    // The body is form-encoded, so the text must be escaped: "a&b" becomes "q=a%26b", while a bare
    // ampersand would end the field.
    const QByteArray body = "q=" + QUrl::toPercentEncoding(text);

    QNetworkReply* reply = m_network->post(request, body);
    const QString target = kTarget;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, text, target, key] { onGoogleReply(reply, text, target, key); });
}

// Joins the first string of each sentence array in the first element. A body of [[["Xin chào.
// ","Hello. "],["Tạm biệt","Bye"]]] gives "Xin chào. Tạm biệt". Entries of another type are
// skipped or add nothing, and an empty result means that no translation was found.
QString Translator::parseWebReply(const QByteArray& body)
{
    QString result;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isArray()) {
        const QJsonArray outer = doc.array();
        if (!outer.isEmpty() && outer.at(0).isArray()) {
            for (const QJsonValue& sentence : outer.at(0).toArray()) {
                if (!sentence.isArray())
                    continue;
                const QJsonArray parts = sentence.toArray();
                if (!parts.isEmpty())
                    result += parts.at(0).toString();
            }
        }
    }
    if (!result.isEmpty())
        return result;

    // The body was not the expected JSON: pick the quoted segments that follow "[[[".
    const QString t = QString::fromUtf8(body);
    const QString open = QStringLiteral("[[[\"");
    qsizetype p = 0;
    for (;;) {
        const qsizetype match = t.indexOf(open, p);
        if (match < 0)
            break;
        // Skips the four characters of the opening mark. For a body starting with [[["Xin" the
        // match is 0, start is 4 and the closing quote is found at 7, which gives "Xin".
        const qsizetype start = match + 4;
        qsizetype end = start;
        if (start < t.size()) {
            end = -1;
            for (qsizetype i = start; i < t.size(); ++i) {
                // A quote after a backslash belongs to the text. Looking one character back is
                // valid, as i is at least 4 here.
                if (t.at(i) == QLatin1Char('"') && t.at(i - 1) != QLatin1Char('\\')) {
                    end = i;
                    break;
                }
            }
            // A segment without a closing quote adds nothing; p then lies past the end, so the
            // searches below find nothing and the loop stops.
            if (end < 0)
                end = t.size();
            else
                result += t.mid(start, end - start);
        }
        p = end + 1;
        const qsizetype nextSentence = t.indexOf(QStringLiteral("],["), p);
        const qsizetype nextOpen = t.indexOf(QStringLiteral("[[["), p);
        if (nextSentence < 0 || nextOpen < 0 || nextOpen > nextSentence)
            break;
    }
    // This path works on the raw text, so the escapes for newline and quote have to be undone by
    // hand.
    result.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    result.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return result;
}

void Translator::onGoogleReply(QNetworkReply* reply, const QString& text, const QString& target, const QString& key)
{
    // This runs inside the reply's own signal, so deleting it directly would destroy the sender
    // while it is still emitting. The data stays readable until control returns to the event loop.
    reply->deleteLater();
    // A transfer timeout ends up here too, because it aborts the reply with an error.
    if (reply->error() != QNetworkReply::NoError) {
        translateWithGemini(text, target, key, reply->errorString());
        return;
    }
    // Trimmed before the test, so an answer of nothing but whitespace also goes on to the
    // fallback.
    const QString result = parseWebReply(reply->readAll()).trimmed();
    if (result.isEmpty()) {
        translateWithGemini(text, target, key, QStringLiteral("No translation returned"));
        return;
    }
    cachePut(key, result);
    emit finished(text, result);
}

// Second and last attempt. The reason is the first service's failure, carried along so that
// failed() can report it together with the fallback's own.
void Translator::translateWithGemini(const QString& text, const QString& target, const QString& key,
                                     const QString& reason)
{
    // Looked up once per object, on the first fallback, with the environment variable taking
    // precedence over the setting. An empty result is remembered as well, so a key configured
    // later is not noticed by this object.
    if (!m_keyResolved) {
        m_geminiKey = qEnvironmentVariable("GEMINI_API_KEY");
        if (m_geminiKey.isEmpty())
            m_geminiKey = QSettings().value(QStringLiteral("translate/geminiApiKey")).toString();
        m_keyResolved = true;
    }
    if (m_geminiKey.isEmpty()) {
        emit failed(withoutKey(reason) + QStringLiteral(" (Gemini fallback: chưa cấu hình GEMINI_API_KEY)"));
        return;
    }

    // The key travels in its header only: Qt's error texts quote the request URL, and
    // those texts reach the status bar.
    QNetworkRequest request(QUrl(QStringLiteral("https://") + kGeminiHost
                                 + QStringLiteral("/v1beta/models/%1:generateContent").arg(kGeminiModel)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("x-goog-api-key", m_geminiKey.toUtf8());
    request.setTransferTimeout(kRequestTimeoutMs);

    // Both markers are filled in one pass, so a "%1" or "%2" in the user's text reaches the
    // service unchanged.
    const QString prompt =
        QStringLiteral("Translate the following text to %1. Return ONLY the translation, no explanations:\n\n%2")
            .arg(target, text);
    // The nesting becomes {"contents":[{"parts":[{"text":"..."}]}]}. QJsonDocument escapes quotes
    // and newlines in the prompt, so the text cannot break the structure.
    const QJsonObject part{{QStringLiteral("text"), prompt}};
    const QJsonObject content{{QStringLiteral("parts"), QJsonArray{part}}};
    const QJsonObject root{{QStringLiteral("contents"), QJsonArray{content}}};

    QNetworkReply* reply = m_network->post(request, QJsonDocument(root).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, text, key, reason] { onGeminiReply(reply, text, key, reason); });
}

// Reads the first part of the first candidate. Qt's conversions turn a missing or mistyped level
// into an empty object, array or string, so a malformed answer ends as an empty string; the
// isEmpty() tests guard at(0), which needs an existing element.
QString Translator::parseGeminiReply(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return {};
    const QJsonArray candidates = doc.object().value(QStringLiteral("candidates")).toArray();
    if (candidates.isEmpty())
        return {};
    const QJsonArray parts = candidates.at(0).toObject().value(QStringLiteral("content")).toObject()
                                 .value(QStringLiteral("parts")).toArray();
    if (parts.isEmpty())
        return {};
    return parts.at(0).toObject().value(QStringLiteral("text")).toString().trimmed();
}

// Nothing is tried after this, so each path ends with one signal, either failed() or finished().
void Translator::onGeminiReply(QNetworkReply* reply, const QString& text, const QString& key, const QString& reason)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        emit failed(withoutKey(reason + QStringLiteral(" (Gemini fallback: ") + reply->errorString()
                               + QLatin1Char(')')));
        return;
    }
    const QString answer = parseGeminiReply(reply->readAll());
    if (answer.isEmpty()) {
        emit failed(withoutKey(reason) + QStringLiteral(" (Gemini fallback: empty response)"));
        return;
    }
    // Stored under the same key as a web answer, so the next request for this text finds it
    // whichever service produced it.
    cachePut(key, answer);
    emit finished(text, answer);
}

QString Translator::withoutKey(QString text) const
{
    // The test is essential: replacing an empty search string would insert the stars around each
    // character of the message. Before the first key lookup the text therefore passes through
    // unchanged.
    if (!m_geminiKey.isEmpty())
        text.replace(m_geminiKey, QStringLiteral("***"));
    return text;
}
