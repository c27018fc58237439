/*
 * Encodes a text into a heap buffer owned by one holder at a time. The destructor and move
 * assignment both release through clear(), the one place that wipes, frees and lowers the live
 * count. The observer and the count are process-wide atomics, as holders may be released on
 * different threads.
 */
#include "SecretText.h"

#include <QStringEncoder>

#include <openssl/crypto.h>

#include <atomic>
#include <utility>

namespace {

std::atomic<SecretText::ReleaseObserver> g_releaseObserver{nullptr};
std::atomic<int> g_liveBuffers{0};

}  // namespace

SecretText::SecretText(QStringView text)
{
    if (text.isEmpty())
        return;
    QStringEncoder encoder(QStringEncoder::Utf8);
    // Written straight into the buffer: a QByteArray in between would be a copy left behind.
    m_capacity = encoder.requiredSpace(text.size()) + 1;
    m_data = new char[size_t(m_capacity)];
    ++g_liveBuffers;
    char* end = encoder.appendToBuffer(m_data, text);
    // Bytes written, not characters: "é" gives 2, with the terminator at index 2.
    m_size = end - m_data;
    m_data[m_size] = '\0';
}

SecretText::~SecretText()
{
    clear();
}

SecretText::SecretText(SecretText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    // Without this test a self-move would wipe the secret it should keep.
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void SecretText::clear()
{
    if (!m_data)
        return;
    // OPENSSL_cleanse is not optimised away, unlike a memset before delete.
    OPENSSL_cleanse(m_data, size_t(m_capacity));
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    if (const ReleaseObserver observer = g_releaseObserver.load())
        observer(m_data, m_capacity);
    delete[] m_data;
    --g_liveBuffers;
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

void SecretText::setReleaseObserver(ReleaseObserver observer)
{
    g_releaseObserver.store(observer);
}

int SecretText::liveBuffers()
{
    return g_liveBuffers.load();
}
