#include "PdfSigner.h"

#include <QFile>

#include <openssl/err.h>

#include <climits>
#include <exception>

bool PdfSigner::loadKeyMaterial()
{
    ensureOpenSslProviders();

    QFile file(m_params.pfxPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open PFX file \"%1\"").arg(m_params.pfxPath));
    const QByteArray pfx = file.readAll();
    file.close();

    // A length that does not fit an int would be read by OpenSSL as "up to the first zero".
    ossl::Bio bio(pfx.size() <= INT_MAX ? BIO_new_mem_buf(pfx.constData(), int(pfx.size()))
                                        : nullptr);
    if (!bio)
        return fail(QStringLiteral("BIO_new_mem_buf failed for PFX data"));
    ossl::Pkcs12 p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12)
        return fail(QStringLiteral("Failed to decode PFX: %1").arg(takeOpenSslMessage()));

    // The password's own UTF-8 bytes ("" when empty, never null): no copy is made of it.
    const SecretText& password = m_params.password;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* caCertificates = nullptr;
    // A wrong password and a file OpenSSL cannot decrypt (an algorithm it lacks) get
    // different messages.
    bool passwordRejected = false;
    const int parsed = parsePkcs12(p12.get(), password, &key, &certificate, &caCertificates, &passwordRejected);
    m_key.reset(key);
    m_certificate.reset(certificate);
    m_caCertificates.reset(caCertificates);
    if (parsed != 1) {
        if (!passwordRejected)
            return fail(QStringLiteral("Unsupported PFX format: %1").arg(takeOpenSslMessage()));
        return fail(QStringLiteral("PKCS12_parse failed (wrong password?): %1").arg(takeOpenSslMessage()));
    }
    if (!m_key || !m_certificate)
        return fail(QStringLiteral("PFX does not contain a private key and certificate"));
    return true;
}

bool PdfSigner::loadInput()
{
    QFile file(m_inputPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open input PDF \"%1\"").arg(m_inputPath));
    if (file.size() >= kMaxSignableSize)
        return fail(QStringLiteral("PDF too large to sign (2 GiB or more)"));
    m_input = file.readAll();
    file.close();

    try {
        // Damaged files are repaired where qpdf can; its warnings have no reader here.
        m_qpdf.setSuppressWarnings(true);
        // No password: an input that needs one fails here.
        m_qpdf.processMemoryFile(m_inputPath.toUtf8().constData(), m_input.constData(),
                                 size_t(m_input.size()), nullptr);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("QPDF processMemoryFile failed: %1").arg(QString::fromUtf8(e.what())));
    }
    return true;
}
