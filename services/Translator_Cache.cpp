// The translation cache: memory, eviction and the "translate_cache.json" file.
#include "Translator.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

qint64 truncatedTimestamp(double value)
{
    // Toward zero and saturated, so a hand-edited file cannot overflow the conversion.
    if (std::isnan(value))
        return 0;
    // double(max) rounds up to 2^63, one more than qint64 can hold, so a value equal to it has to
    // be saturated as well; a plain > would let it through to the cast.
    if (value >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (value <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

// Sorts all entries by timestamp and removes the first count of them. Entries of the same second
// go in key order. A count above the size empties the cache; zero or less removes nothing.
void Translator::evictOldest(qsizetype count)
{
    // The keys are copied out first, because removing from a QHash while walking it would
    // invalidate the iterator.
    std::vector<std::pair<qint64, QString>> order;
    order.reserve(size_t(m_cache.size()));
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        order.emplace_back(it->ts, it.key());
    std::sort(order.begin(), order.end());
    for (qsizetype i = 0; i < count && i < qsizetype(order.size()); ++i)
        m_cache.remove(order[size_t(i)].second);
}

void Translator::cachePut(const QString& key, const QString& translation)
{
    // At 500 entries the 250 oldest go, which leaves room for 250 more keys before the next sort.
    // The check comes before the insertion and does not look whether the key is already there.
    if (m_cache.size() >= kEvictAt)
        evictOldest(m_cache.size() / 2);
    m_cache.insert(key, TranslationCacheEntry{translation, QDateTime::currentSecsSinceEpoch()});
    // Restarting the timer turns a burst of insertions into one write.
    m_saveTimer->start(kSaveDelayMs);
}

void Translator::loadCache()
{
    // Set before the file is opened, so a missing or malformed file also leaves the cache marked
    // as loaded.
    m_cacheLoaded = true;
    QFile file(m_cachePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return;
    const QJsonObject entries = doc.object().value(QStringLiteral("entries")).toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject value = it.value().toObject();
        // Missing fields read as an empty text and a timestamp of 0, which puts the entry among
        // the first to be evicted.
        m_cache.insert(it.key(), TranslationCacheEntry{value.value(QStringLiteral("text")).toString(),
                                                       truncatedTimestamp(value.value(QStringLiteral("ts")).toDouble())});
    }
    // A file of 2300 entries loses its 300 oldest here.
    if (m_cache.size() > kLoadLimit)
        evictOldest(m_cache.size() - kLoadLimit);
}

void Translator::saveCache()
{
    QJsonObject entries;
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) {
        entries.insert(it.key(), QJsonObject{{QStringLiteral("text"), it->text},
                                             {QStringLiteral("ts"), it->ts}});
    }
    const QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("entries"), entries}};
    // QSaveFile writes to a temporary file that replaces the old one in commit(), so a write that
    // breaks off leaves the previous cache file in place.
    QSaveFile file(m_cachePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    file.commit();
}
