#pragma once

#include <QStringView>
#include <QtGlobal>

// A secret text (a certificate password) held as UTF-8 in one buffer of its own, the form
// OpenSSL takes it in, so no other copy is ever made of it: the holder can be moved,
// never copied, and the buffer is overwritten with zeros before it is freed, whichever
// thread lets go of it. A QString would share its buffer with every copy, and only the
// last holder's wipe would reach it.
class SecretText
{
public:
    SecretText() = default;
    // Encodes text into the holder's own buffer; text itself is the caller's to wipe.
    explicit SecretText(QStringView text);
    ~SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // The UTF-8 bytes, zero-terminated; "" for an empty secret, never null.
    const char* utf8() const { return m_data ? m_data : ""; }
    // In bytes, without the terminator.
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Wipes and frees the buffer now.
    void clear();

    // For tests: called with each buffer right before it is freed (after the wipe), on the
    // thread that frees it. Null to stop.
    using ReleaseObserver = void (*)(const char* buffer, qsizetype capacity);
    static void setReleaseObserver(ReleaseObserver observer);
    // Buffers alive in the process right now.
    static int liveBuffers();

private:
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};
