#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include "TranslationCacheEntry.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Translates a text into Vietnamese: from the cache of earlier translations (memory and
// "translate_cache.json" in the application data location), else from the Google
// Translate web endpoint, else from one Gemini generateContent request with the user's
// key. GUI thread only. Every translate() ends in exactly one finished() or failed(),
// always after translate() has returned.
class Translator : public QObject
{
    Q_OBJECT
public:
    explicit Translator(QObject* parent = nullptr);
    // Sends through the given manager instead of its own; takes ownership of it.
    Translator(QNetworkAccessManager* network, QObject* parent);
    ~Translator() override;

    void translate(const QString& text);

    // SHA-1 of "vi", U+001F and the text, as 40 lower-case hex digits.
    static QString cacheKey(const QString& text);
    // The translation in a web-endpoint reply body: the JSON sentence array, else the
    // text scan for "[[[\"" segments. Untrimmed.
    static QString parseWebReply(const QByteArray& body);
    // The answer in a generateContent reply body, trimmed; empty when there is none.
    static QString parseGeminiReply(const QByteArray& body);

    QString cachePath() const { return m_cachePath; }
    int cachedEntryCount() const { return int(m_cache.size()); }

    static constexpr int kSaveDelayMs = 2000;
    static constexpr int kRequestTimeoutMs = 15000;
    static constexpr int kEvictAt = 500;
    static constexpr int kLoadLimit = 2000;

signals:
    void finished(const QString& original, const QString& translation);
    void failed(const QString& error);

private:
    void onGoogleReply(QNetworkReply* reply, const QString& text, const QString& target, const QString& key);
    void translateWithGemini(const QString& text, const QString& target, const QString& key, const QString& reason);
    void onGeminiReply(QNetworkReply* reply, const QString& text, const QString& key, const QString& reason);
    void cachePut(const QString& key, const QString& translation);
    void loadCache();
    void saveCache();
    void evictOldest(qsizetype count);
    // Removes the Gemini key from a text that is about to leave this class.
    QString withoutKey(QString text) const;

    QNetworkAccessManager* m_network;
    QTimer* m_saveTimer;
    QHash<QString, TranslationCacheEntry> m_cache;
    QString m_cachePath;
    QString m_geminiKey;
    bool m_cacheLoaded = false;
    bool m_keyResolved = false;
};
