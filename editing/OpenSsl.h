#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "SecretText.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

// Loads OpenSSL's "legacy" and "default" providers once per process, so PKCS#12 files
// exported with older ciphers (RC2-40, 3DES) open. Thread-safe; call it before reading a
// PKCS#12 file. Loading "legacy" by hand stops OpenSSL from loading "default" by itself,
// hence both.
void ensureOpenSslProviders();

// The earliest queued OpenSSL error of this thread, formatted by ERR_error_string_n, as raw
// bytes up to the first zero (callers decode them). The rest of the queue is dropped so
// that a later message cannot come from this failure.
QByteArray takeOpenSslError();

// takeOpenSslError's text as UTF-8.
QString takeOpenSslMessage();

// Whether password opens the PKCS#12 file's MAC. An empty password may have been stored as
// no password at all; OpenSSL's own parser tries both, and so does this check. Clears the
// thread's OpenSSL errors it leaves.
bool pkcs12PasswordMatches(PKCS12* p12, const SecretText& password);

// PKCS12_parse for every PKCS#12 file the openssl tool reads, those made without a MAC
// ("openssl pkcs12 -export -nomac") among them: OpenSSL 3.0's parser checks the password
// against the MAC even when the file has none, and so refuses such a file whatever the
// password. One without a MAC first gets a MAC made with the password, in memory only, so
// that the password is tried where it counts: on the encrypted key. *passwordRejected
// (may be null) tells whether a failure is the password's: its MAC did not match, or,
// without a MAC, what the password should open could not be decrypted. Returns
// PKCS12_parse's result; OpenSSL's reason for a failure is left queued for the caller.
int parsePkcs12(PKCS12* p12, const SecretText& password, EVP_PKEY** key, X509** certificate,
                STACK_OF(X509)** caCertificates, bool* passwordRejected);

// Overwrites a secret's bytes before they are released. A QString shared with other copies
// is only let go here: its last holder's wipe overwrites it.
void wipeSecret(QByteArray& secret);
void wipeSecret(QString& secret);

// A read-only BIO that reads first[0, firstLength) and then second[0, secondLength), as if
// they were one buffer: the signed parts of a file, without joining them into a copy of
// nearly the file's size. Both ranges must outlive the BIO. Null when it cannot be made.
BIO* newTwoRangeBio(const char* first, size_t firstLength, const char* second, size_t secondLength);

// Scoped owners of the OpenSSL objects the signer and the reader make.
namespace ossl {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

inline void freeBio(BIO* bio) { BIO_free(bio); }
inline void freeCertStack(STACK_OF(X509)* certs) { sk_X509_pop_free(certs, X509_free); }
// A list whose certificates belong to someone else (CMS_get0_signers).
inline void freeBorrowedCertStack(STACK_OF(X509)* certs) { sk_X509_free(certs); }

using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;
using Pkcs12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CertStack = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertStack>>;
using BorrowedCertStack =
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeBorrowedCertStack>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

}  // namespace ossl
