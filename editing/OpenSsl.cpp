#include "OpenSsl.h"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

// Both providers stay loaded until the process ends. The object is made after OpenSSL has
// registered its own clean-up at exit, so it is destroyed, and unloads them, before it.
class LoadedProviders
{
public:
    LoadedProviders()
        : m_legacy(OSSL_PROVIDER_load(nullptr, "legacy")), m_default(OSSL_PROVIDER_load(nullptr, "default"))
    {
        // A missing legacy module only costs the old ciphers; its error must not become the
        // message of the next failure on this thread.
        ERR_clear_error();
    }
    ~LoadedProviders()
    {
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
    }
    LoadedProviders(const LoadedProviders&) = delete;
    LoadedProviders& operator=(const LoadedProviders&) = delete;

private:
    OSSL_PROVIDER* m_legacy;
    OSSL_PROVIDER* m_default;
};

}  // namespace

void ensureOpenSslProviders()
{
    // A function-local static is made once, and other threads wait for it.
    static const LoadedProviders providers;
}

QByteArray takeOpenSslError()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return QByteArray(text, int(qstrnlen(text, sizeof text)));
}
