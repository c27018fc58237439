#include "OpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>
#include <cstring>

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

struct TwoRanges
{
    const char* data[2];
    size_t length[2];
    int part = 0;        // the range being read
    size_t offset = 0;   // within that range

    size_t remaining() const
    {
        size_t left = 0;
        for (int i = part; i < 2; ++i)
            left += length[i] - (i == part ? offset : 0);
        return left;
    }
};

int twoRangeRead(BIO* bio, char* out, int size)
{
    auto* r = static_cast<TwoRanges*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    size_t copied = 0;
    const size_t wanted = size > 0 ? size_t(size) : 0;
    while (copied < wanted && r->part < 2) {
        const size_t left = r->length[r->part] - r->offset;
        if (left == 0) {
            ++r->part;
            r->offset = 0;
            continue;
        }
        const size_t take = std::min(left, wanted - copied);
        std::memcpy(out + copied, r->data[r->part] + r->offset, take);
        r->offset += take;
        copied += take;
    }
    return int(copied);   // 0 at the end
}

long twoRangeCtrl(BIO* bio, int command, long, void*)
{
    auto* r = static_cast<TwoRanges*>(BIO_get_data(bio));
    switch (command) {
    case BIO_CTRL_RESET:
        r->part = 0;
        r->offset = 0;
        return 1;
    case BIO_CTRL_EOF:
        return r->remaining() == 0 ? 1 : 0;
    case BIO_CTRL_PENDING:
        return long(std::min<size_t>(r->remaining(), size_t(LONG_MAX)));
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int twoRangeDestroy(BIO* bio)
{
    delete static_cast<TwoRanges*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// Made once and kept: a BIO keeps a pointer to its method for its whole life.
const BIO_METHOD* twoRangeMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "two ranges");
        if (m) {
            BIO_meth_set_read(m, twoRangeRead);
            BIO_meth_set_ctrl(m, twoRangeCtrl);
            BIO_meth_set_destroy(m, twoRangeDestroy);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO* newTwoRangeBio(const char* first, size_t firstLength, const char* second, size_t secondLength)
{
    const BIO_METHOD* method = twoRangeMethod();
    if (!method)
        return nullptr;
    BIO* bio = BIO_new(method);
    if (!bio)
        return nullptr;
    BIO_set_data(bio, new TwoRanges{{first, second}, {firstLength, secondLength}});
    BIO_set_init(bio, 1);
    return bio;
}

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

QString takeOpenSslMessage()
{
    return QString::fromUtf8(takeOpenSslError());
}

bool pkcs12PasswordMatches(PKCS12* p12, const SecretText& password)
{
    bool matches = false;
    if (!password.isEmpty())
        matches = PKCS12_verify_mac(p12, password.utf8(), int(password.size())) == 1;
    else
        matches = PKCS12_verify_mac(p12, nullptr, 0) == 1 || PKCS12_verify_mac(p12, "", 0) == 1;
    ERR_clear_error();
    return matches;
}

int parsePkcs12(PKCS12* p12, const SecretText& password, EVP_PKEY** key, X509** certificate,
                STACK_OF(X509)** caCertificates, bool* passwordRejected)
{
    const bool macPresent = PKCS12_mac_present(p12) == 1;
    bool rejected = macPresent && !pkcs12PasswordMatches(p12, password);
    // An empty password needs no MAC: the parser skips the check for it when there is none.
    // One iteration: the MAC only has to agree with itself.
    if (!macPresent && !password.isEmpty()
        && PKCS12_set_mac(p12, password.utf8(), int(password.size()), nullptr, 0, 1, nullptr) == 1)
        ERR_clear_error();
    // utf8() of an empty secret is "", never null.
    const int parsed = PKCS12_parse(p12, password.utf8(), key, certificate, caCertificates);
    if (parsed != 1 && !macPresent)
        rejected = true;
    if (passwordRejected)
        *passwordRejected = rejected;
    return parsed;
}

void wipeSecret(QByteArray& secret)
{
    if (secret.isDetached())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

void wipeSecret(QString& secret)
{
    if (secret.isDetached())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}
