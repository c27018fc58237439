/*
 * Drives the translator against a fake network that answers from queued replies, and checks its
 * requests, the text it extracts, its error messages and its cache file. A test queues replies per
 * host, calls translateAndWait() and then looks at the recorded requests or the saved entries. The
 * web service is asked first, and Gemini when that yields no translation and a key is known. A
 * prepared cache file must be written before the first translation, because the fixture has
 * already built the translator by then and the file is loaded after construction.
 */
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "FakeNetwork.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"
#include "Translator.h"

namespace {

const QString kWeb = QStringLiteral("translate.googleapis.com");
const QString kGemini = QStringLiteral("generativelanguage.googleapis.com");
const QString kSecret = QStringLiteral("AIteIxgVhrqijPjb050");

// Builds the nested arrays of a web reply, [[[translation, "source", null, null, 1]], null, "en"].
// The parser takes the first string of each inner array, so "source" must not show up in a result.
QByteArray webAnswer(const QString& translation)
{
    const QJsonArray sentence{translation, QStringLiteral("source"), QJsonValue(), QJsonValue(), 1};
    return QJsonDocument(QJsonArray{QJsonArray{sentence}, QJsonValue(), QStringLiteral("en")}).toJson();
}

QByteArray geminiAnswer(const QString& text)
{
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject content{{QStringLiteral("parts"), QJsonArray{part}}};
    const QJsonObject candidate{{QStringLiteral("content"), content}};
    return QJsonDocument(QJsonObject{{QStringLiteral("candidates"), QJsonArray{candidate}}}).toJson();
}

class TranslatorTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        // The base class must redirect the home first, so that the translator built below finds
        // neither the user's settings nor the user's cache.
        ServiceTest::SetUp();
        net = new FakeNetworkManager;
        translator = std::make_unique<Translator>(net, nullptr);
    }

    // Runs one translate() and waits for its single signal; returns {finished?, text}.
    std::pair<bool, QString> translateAndWait(const QString& text)
    {
        QSignalSpy done(translator.get(), &Translator::finished);
        QSignalSpy failed(translator.get(), &Translator::failed);
        QEventLoop loop;
        QObject::connect(translator.get(), &Translator::finished, &loop, &QEventLoop::quit);
        QObject::connect(translator.get(), &Translator::failed, &loop, &QEventLoop::quit);
        // Ends the wait if no signal comes; the count below then fails the test instead of leaving
        // it hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        translator->translate(text);
        EXPECT_EQ(done.count() + failed.count(), 0) << "answered inside translate()";
        // A signal sent inside translate() has already called quit() on a loop that was not
        // running, which has no effect, so exec() would sit out the full five seconds.
        if (done.count() + failed.count() == 0)
            loop.exec();
        // Gives a second, wrongly queued signal the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(done.count() + failed.count(), 1);
        // The translation is the second argument of finished(), while the error text is the first
        // of failed().
        if (!done.isEmpty())
            return {true, done.first().at(1).toString()};
        if (!failed.isEmpty())
            return {false, failed.first().at(0).toString()};
        return {false, QString()};
    }

    void writeCacheFile(const QJsonObject& entries)
    {
        const QString path = translator->cachePath();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("entries"), entries}})
                       .toJson());
    }

    // A missing or unreadable file gives an empty object, the same as a file without entries, so a
    // test that needs the difference has to check for the file itself.
    QJsonObject readCacheEntries()
    {
        QFile file(translator->cachePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("entries")).toObject();
    }

    // Triggers the delayed save without waiting for it. The interval has to be compared first,
    // because start(0) overwrites it. The active check proves that an insertion really scheduled a
    // save, which the restart would otherwise hide.
    void fireSaveTimer()
    {
        auto* timer = translator->findChild<QTimer*>(QStringLiteral("saveTimer"));
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), Translator::kSaveDelayMs);
        QSignalSpy fired(timer, &QTimer::timeout);
        timer->start(0);
        ASSERT_TRUE(fired.wait(5000));
    }

    FakeNetworkManager* net = nullptr;
    std::unique_ptr<Translator> translator;
};

} // namespace

TEST_F(TranslatorTest, WebEndpointRequestThenCacheHitSendsNothingAndAnswersLater)
{
    // The padding around the translation must be gone from the result, both in this answer and in
    // the cached one.
    net->enqueue(kWeb, {webAnswer(QStringLiteral("  Xin chào thế giới ")), QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("Hello world/ü")),
              std::make_pair(true, QStringLiteral("Xin chào thế giới")));

    // Stops the test here if nothing was sent, since first() must not be called on an empty list.
    ASSERT_EQ(net->requests().size(), 1);
    const RecordedRequest& sent = net->requests().first();
    EXPECT_EQ(sent.operation, QNetworkAccessManager::PostOperation);
    EXPECT_EQ(sent.request.url().toString(),
              QStringLiteral("https://translate.googleapis.com/translate_a/single?client=gtx&sl=auto&tl=vi&dt=t"));
    EXPECT_EQ(sent.request.header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(sent.request.rawHeader("User-Agent"), QByteArray("Mozilla/5.0 (compatible; VelmoraPDF/2.0.0)"));
    // The body is percent-encoded UTF-8: the space becomes %20, the slash %2F, and ü its two bytes
    // %C3%BC.
    EXPECT_EQ(sent.body, QByteArray("q=Hello%20world%2F%C3%BC"));
    EXPECT_EQ(sent.request.transferTimeout(), Translator::kRequestTimeoutMs);

    // No second reply is queued, so this answer can come from the cache alone. translateAndWait()
    // also checks that a hit is signalled after translate() has returned, as a network answer is.
    EXPECT_EQ(translateAndWait(QStringLiteral("Hello world/ü")),
              std::make_pair(true, QStringLiteral("Xin chào thế giới")));
    EXPECT_EQ(net->requests().size(), 1) << "a cache hit must not touch the network";

    // The key is the text exactly as given: white space makes another entry.
    EXPECT_NE(Translator::cacheKey(QStringLiteral("Hello")), Translator::cacheKey(QStringLiteral("Hello ")));
    EXPECT_EQ(Translator::cacheKey(QStringLiteral("Hello")).size(), 40);
}

TEST(TranslatorParsers, WebReplyJsonAndTextScan)
{
    // Valid JSON is read by structure: "Xin " and "chào" are joined, and the sentence starting
    // with the number 1 is skipped. JSON of another shape gives an empty text. Anything else is
    // scanned for strings that follow [[[, with escapes such as \" and \n resolved. The scan stops
    // at ],[ so "one" and "two" before it are joined and "three" after it is left out. A string
    // without a closing quote yields nothing.
    const struct
    {
        const char* body;
        const char* expected;
    } cases[] = {
        {R"([[["Xin ","Hello "],["chào","there"]],null,"en"])", "Xin chào"},
        {R"([[[1,"x"],["b"],[]],null])", "b"},
        {R"([])", ""},
        {R"({"a":1})", ""},
        {R"(garbage [[["word" tail)", "word"},
        {R"(x[[["a\"b\nc" y)", "a\"b\nc"},
        {R"(x[[["one" [[["two" ],[ [[["three")", "onetwo"},
        {R"(x[[["one" ],[ [[["two")", "one"},
        {R"(x[[["unterminated)", ""},
        {R"([[[")", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Translator::parseWebReply(QByteArray(c.body)), QString::fromUtf8(c.expected)) << c.body;
    }
    EXPECT_EQ(Translator::parseGeminiReply(geminiAnswer(QStringLiteral("  Xin chào \n"))), QStringLiteral("Xin chào"));
    // An empty candidate list, an empty parts list and a body that is not JSON all end in an empty
    // text, which the caller reports as an empty response.
    EXPECT_EQ(Translator::parseGeminiReply(R"({"candidates":[]})"), QString());
    EXPECT_EQ(Translator::parseGeminiReply(R"({"candidates":[{"content":{"parts":[]}}]})"), QString());
    EXPECT_EQ(Translator::parseGeminiReply("not json"), QString());
}

TEST_F(TranslatorTest, NoKeyFailsWithTheWebErrorAndIsLookedUpOnce)
{
    // With no key configured the web error stays at the front of the message, and the reason the
    // fallback was not tried follows in parentheses.
    net->enqueue(kWeb, {{}, QNetworkReply::HostNotFoundError, QStringLiteral("Host not found")});
    EXPECT_EQ(translateAndWait(QStringLiteral("one")),
              std::make_pair(false, QStringLiteral("Host not found (Gemini fallback: chưa cấu hình GEMINI_API_KEY)")));

    // A key supplied later is not picked up by this translator.
    qputenv("GEMINI_API_KEY", kSecret.toUtf8());
    // An empty array is a successful reply without a translation, so the message starts with the
    // translator's own text instead of a network error.
    net->enqueue(kWeb, {"[]", QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("two")),
              std::make_pair(false, QStringLiteral("No translation returned (Gemini fallback: chưa cấu hình GEMINI_API_KEY)")));
    // Both requests went to the web service: without a key the fallback sends nothing.
    EXPECT_EQ(net->requests().size(), 2);
}

TEST_F(TranslatorTest, FallbackSendsTheKeyOnlyInItsHeaderAndNeverInAnError)
{
    // Here the key comes from the settings; the next test supplies it through the environment.
    QSettings().setValue(QStringLiteral("translate/geminiApiKey"), kSecret);

    // Both services fail with Qt-style texts that quote the request URL; the fallback's
    // also echoes the key back.
    net->enqueue(kWeb, {{}, QNetworkReply::ContentAccessDenied, {}});
    net->enqueue(kGemini, {{}, QNetworkReply::ContentAccessDenied,
                           QStringLiteral("Error transferring: API key %1 not valid").arg(kSecret)});
    const auto [ok, error] = translateAndWait(QStringLiteral("Hello"));
    EXPECT_FALSE(ok);
    // The start and the end of the message are compared, but not what stands in the key's place.
    // The test thus requires the key to be removed without fixing what replaces it.
    EXPECT_TRUE(error.startsWith(QStringLiteral(
        "Error transferring https://translate.googleapis.com/translate_a/single?client=gtx&sl=auto&tl=vi&dt=t"
        " - server replied: Forbidden (Gemini fallback: Error transferring: API key ")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" not valid)")));
    EXPECT_FALSE(error.contains(kSecret));

    ASSERT_EQ(net->requests().size(), 2);
    const RecordedRequest& fallback = net->requests().at(1);
    EXPECT_EQ(fallback.request.url().toString(),
              QStringLiteral("https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent"));
    EXPECT_FALSE(fallback.request.url().toString().contains(kSecret));
    EXPECT_EQ(fallback.request.rawHeader("x-goog-api-key"), kSecret.toUtf8());
    EXPECT_EQ(fallback.request.header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("application/json"));
    EXPECT_EQ(fallback.request.transferTimeout(), Translator::kRequestTimeoutMs);
    // Indexing a missing level of the JSON gives an undefined value and finally an empty string,
    // so a malformed body fails the comparison below instead of crashing.
    const QString prompt = QJsonDocument::fromJson(fallback.body).object()[QStringLiteral("contents")][0]
                               [QStringLiteral("parts")][0][QStringLiteral("text")].toString();
    EXPECT_EQ(prompt, QStringLiteral(
        "Translate the following text to vi. Return ONLY the translation, no explanations:\n\nHello"));
    EXPECT_FALSE(fallback.body.contains(kSecret.toUtf8()));
}

TEST_F(TranslatorTest, FallbackAnswersOrFailsOnEmptyReplies)
{
    qputenv("GEMINI_API_KEY", kSecret.toUtf8());
    // The reply parses but holds no sentence, so the fallback is asked. Its answer is white space,
    // which trims to nothing and counts as a failure too.
    net->enqueue(kWeb, {"[[]]", QNetworkReply::NoError, {}});
    net->enqueue(kGemini, {geminiAnswer(QStringLiteral(" \n ")), QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("a")),
              std::make_pair(false, QStringLiteral("No translation returned (Gemini fallback: empty response)")));

    net->enqueue(kWeb, {"no text here", QNetworkReply::NoError, {}});
    net->enqueue(kGemini, {geminiAnswer(QStringLiteral(" Xin chào ")), QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("b")), std::make_pair(true, QStringLiteral("Xin chào")));

    // The fallback's answer is cached like any other.
    EXPECT_EQ(translateAndWait(QStringLiteral("b")), std::make_pair(true, QStringLiteral("Xin chào")));
    // Two requests for "a" and two for "b"; the repeated "b" added none.
    EXPECT_EQ(net->requests().size(), 4);
}

TEST_F(TranslatorTest, InsertionIntoAFullCacheHalvesItOldestFirstAndSavesAfterTheDebounce)
{
    QJsonObject entries;
    // Fills the cache to its limit of 500. Halving drops the 250 oldest, k001 to k250, and keeps
    // k251 to k500; with the new text that makes 251. Entries 250 and 251 both have ts 250, so the
    // cut falls exactly between two equal times.
    for (int i = 1; i <= 500; ++i) {
        // Two entries share a ts at the cut: the key breaks the tie.
        const qint64 ts = i == 251 ? 250 : i;
        entries.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')),
                       QJsonObject{{QStringLiteral("text"), QStringLiteral("t%1").arg(i)}, {QStringLiteral("ts"), ts}});
    }
    writeCacheFile(entries);

    net->enqueue(kWeb, {webAnswer(QStringLiteral("mới")), QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("new text")), std::make_pair(true, QStringLiteral("mới")));
    EXPECT_EQ(translator->cachedEntryCount(), 251);
    // The insertion has changed the entries in memory, while the file still holds the 500 written
    // above.
    EXPECT_EQ(readCacheEntries().size(), 500) << "written before the debounce";

    fireSaveTimer();
    const QJsonObject saved = readCacheEntries();
    EXPECT_EQ(saved.size(), 251);
    EXPECT_FALSE(saved.contains(QStringLiteral("k250")));
    EXPECT_TRUE(saved.contains(QStringLiteral("k251"))) << "equal ts: the larger key stays";
    EXPECT_FALSE(saved.contains(QStringLiteral("k001")));
    EXPECT_TRUE(saved.contains(QStringLiteral("k500")));
    const QJsonObject added = saved.value(Translator::cacheKey(QStringLiteral("new text"))).toObject();
    EXPECT_EQ(added.value(QStringLiteral("text")).toString(), QStringLiteral("mới"));
    // The new entry must rank as the newest at the next halving; the largest ts in the prepared
    // file is 500.
    EXPECT_GT(added.value(QStringLiteral("ts")).toInteger(), 1'600'000'000);
}

TEST_F(TranslatorTest, LoadingKeepsTheNewest2000AndEntriesWithoutTsGoFirst)
{
    QJsonObject entries;
    // Builds 2500 entries: 2399 with ts 1000 to 3398, 99 without ts, "old" without ts, and "kept"
    // with the highest ts. Loading has to drop 500, which are the 100 without ts and then the 400
    // with ts 1000 to 1399.
    for (int i = 0; i < 2399; ++i) {
        entries.insert(QStringLiteral("key%1").arg(i),
                       QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}, {QStringLiteral("ts"), 1000 + i}});
    }
    for (int i = 0; i < 99; ++i)
        entries.insert(QStringLiteral("nots%1").arg(i), QJsonObject{{QStringLiteral("text"), QStringLiteral("y")}});
    entries.insert(Translator::cacheKey(QStringLiteral("old")), QJsonObject{{QStringLiteral("text"), QStringLiteral("cũ")}});
    entries.insert(Translator::cacheKey(QStringLiteral("kept")),
                   QJsonObject{{QStringLiteral("text"), QStringLiteral("")}, {QStringLiteral("ts"), 99999}});
    ASSERT_EQ(entries.size(), 2500);
    writeCacheFile(entries);

    // A stored empty text is delivered as it is.
    EXPECT_EQ(translateAndWait(QStringLiteral("kept")), std::make_pair(true, QString()));
    // The hit inserted nothing, so the count shows the limit applied at loading, which is higher
    // than the 500 at which an insertion halves the cache.
    EXPECT_EQ(translator->cachedEntryCount(), 2000);
    EXPECT_TRUE(net->requests().isEmpty());

    net->enqueue(kWeb, {webAnswer(QStringLiteral("lại")), QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("old")), std::make_pair(true, QStringLiteral("lại")));
    EXPECT_EQ(net->requests().size(), 1) << "the entry without ts was dropped at load";
}

TEST_F(TranslatorTest, AnInsertionWithinTheDebounceIsNotWrittenWhenTheTranslatorGoes)
{
    net->enqueue(kWeb, {webAnswer(QStringLiteral("tạm")), QNetworkReply::NoError, {}});
    EXPECT_EQ(translateAndWait(QStringLiteral("brief")), std::make_pair(true, QStringLiteral("tạm")));
    // The path has to be fetched while the translator still exists.
    const QString path = translator->cachePath();
    // Destroys the translator while its save is still pending. Destruction does not write the
    // cache, so the file must not appear.
    translator.reset();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(TranslatorTest, BrokenCacheFileStartsEmpty)
{
    // Three kinds of damage: text that is not JSON, JSON whose top level is not an object, and an
    // object whose entries are not one.
    for (const QByteArray& content : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("{\"entries\":5}")}) {
        SCOPED_TRACE(content.toStdString());
        // Each round needs a translator that has not loaded a cache yet. The fixture's net pointer
        // is replaced along with it, so that the reply below is queued on the manager this
        // translator uses.
        translator = std::make_unique<Translator>(net = new FakeNetworkManager, nullptr);
        QFile file(translator->cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closing writes out the buffered content before the translator reads the file.
        file.close();

        net->enqueue(kWeb, {webAnswer(QStringLiteral("đúng")), QNetworkReply::NoError, {}});
        EXPECT_EQ(translateAndWait(QStringLiteral("right")), std::make_pair(true, QStringLiteral("đúng")));
        EXPECT_EQ(translator->cachedEntryCount(), 1);
        fireSaveTimer();
        // The save replaces the damaged content with a readable file that holds just the new
        // entry.
        EXPECT_EQ(readCacheEntries().size(), 1);
    }
}
