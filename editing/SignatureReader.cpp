#include "SignatureReader.h"

#include <QFile>

#include <climits>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "OpenSsl.h"

namespace {

// Longest signature value read; a real one is a few kilobytes.
constexpr unsigned long kMaxContents = 0xFFFFF;
constexpr unsigned long kMaxReasonBytes = 65535;
constexpr unsigned long kMaxTimeBytes = 255;

QByteArray signatureContents(FPDF_SIGNATURE signature)
{
    const unsigned long length = FPDFSignatureObj_GetContents(signature, nullptr, 0);
    if (length < 1 || length > kMaxContents)
        return {};
    QByteArray contents(qsizetype(length), '\0');
    const unsigned long got = FPDFSignatureObj_GetContents(signature, contents.data(), length);
    if (got != length)
        contents.resize(qsizetype(qMin(got, length)));   // never past what was filled
    return contents;
}

struct ByteRange
{
    bool present = false;
    int start1 = 0, length1 = 0, start2 = 0, length2 = 0;
};

ByteRange signatureByteRange(FPDF_SIGNATURE signature)
{
    ByteRange range;
    const unsigned long count = FPDFSignatureObj_GetByteRange(signature, nullptr, 0);
    if (count <= 3)
        return range;
    // PDFium copies only when the buffer takes the whole array.
    std::vector<int> values(count, 0);
    FPDFSignatureObj_GetByteRange(signature, values.data(), count);
    range = {true, values[0], values[1], values[2], values[3]};
    return range;
}

QString signatureReason(FPDF_SIGNATURE signature)
{
    const unsigned long bytes = FPDFSignatureObj_GetReason(signature, nullptr, 0);
    if (bytes < 1 || bytes > kMaxReasonBytes)
        return {};
    QByteArray utf16(qsizetype(bytes), '\0');
    FPDFSignatureObj_GetReason(signature, utf16.data(), bytes);
    const qsizetype units = qMax<qsizetype>(0, qsizetype(bytes) / 2 - 1);   // without the terminator
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), units).trimmed();
}

QString signatureTime(FPDF_SIGNATURE signature)
{
    const unsigned long bytes = FPDFSignatureObj_GetTime(signature, nullptr, 0);
    if (bytes < 1 || bytes > kMaxTimeBytes)
        return {};
    QByteArray text(qsizetype(bytes), '\0');
    FPDFSignatureObj_GetTime(signature, text.data(), bytes);
    return QString::fromLatin1(text.constData(), qsizetype(bytes) - 1).trimmed();
}

// Whether the range lies inside a file of the given length. Sums are taken in 64 bits: a
// hostile file can put values near INT_MAX into the array.
bool usable(const ByteRange& r, qint64 fileLength)
{
    return r.present && r.start1 >= 0 && r.length1 > 0 && qint64(r.start1) + r.length1 <= fileLength &&
           r.start2 >= 0 && r.length2 > 0 && qint64(r.start2) + r.length2 <= fileLength;
}

QString openSslMessage()
{
    return QString::fromLatin1(takeOpenSslError());
}

// signedData may be null: it is checked after the DER, in the order of the messages.
bool verifyCms(const QByteArray& der, BIO* signedData, SignatureInfo& info)
{
    info.valid = false;
    ERR_clear_error();   // the messages below must be about this signature

    ossl::Bio derBio(BIO_new_mem_buf(der.constData(), int(der.size())));
    if (!derBio) {
        info.error = QStringLiteral("BIO_new_mem_buf failed for PKCS7 DER");
        return false;
    }
    ossl::Cms cms(d2i_CMS_bio(derBio.get(), nullptr));
    if (!cms) {
        info.error = QStringLiteral("d2i_CMS_bio failed: %1").arg(openSslMessage());
        return false;
    }
    if (!signedData) {
        info.error = QStringLiteral("BIO_new_mem_buf failed for signed data");
        return false;
    }

    // The signer's chain is deliberately not verified (no store): a self-signed certificate
    // is the common case for this application's users.
    info.valid = CMS_verify(cms.get(), nullptr, nullptr, signedData, nullptr,
                            CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    if (info.valid) {
        ossl::BorrowedCertStack signers(CMS_get0_signers(cms.get()));
        if (signers && sk_X509_num(signers.get()) > 0)
            info.signer = certCommonName(sk_X509_value(signers.get(), 0));
    } else {
        info.error = QStringLiteral("CMS_verify failed: %1").arg(openSslMessage());
        ossl::CertStack carried(CMS_get1_certs(cms.get()));
        if (carried && sk_X509_num(carried.get()) > 0)
            info.signer = certCommonName(sk_X509_value(carried.get(), 0));
    }
    return info.valid;
}

}  // namespace

QList<SignatureInfo> listSignatures(FPDF_DOCUMENT document, const QString& path)
{
    const int count = FPDF_GetSignatureCount(document);
    if (count <= 0)
        return {};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SignatureInfo entry;
        entry.error = QStringLiteral("Cannot open file: %1").arg(path);
        return {entry};
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QList<SignatureInfo> signatures;
    for (int i = 0; i < count; ++i) {
        SignatureInfo entry;
        FPDF_SIGNATURE signature = FPDF_GetSignatureObject(document, i);
        if (!signature) {
            entry.error = QStringLiteral("FPDF_GetSignatureObject(%1) returned NULL").arg(i);
            signatures.append(entry);
            continue;
        }
        const QByteArray contents = signatureContents(signature);
        const ByteRange range = signatureByteRange(signature);
        entry.reason = signatureReason(signature);
        entry.signingTime = signatureTime(signature);

        if (contents.isEmpty()) {
            entry.error = QStringLiteral("Empty PKCS7 content");
        } else if (!usable(range, bytes.size())) {
            entry.error = QStringLiteral("Invalid byte range");
        } else {
            // The covered bytes are read from the file in place rather than joined.
            ossl::Bio covered(newTwoRangeBio(bytes.constData() + range.start1, size_t(range.length1),
                                             bytes.constData() + range.start2, size_t(range.length2)));
            verifyCms(contents, covered.get(), entry);
        }
        signatures.append(entry);
    }
    return signatures;
}

bool verifyCmsDetached(const QByteArray& der, const QByteArray& signedData, SignatureInfo& info)
{
    // A length that does not fit an int would be read by OpenSSL as "up to the first zero".
    ossl::Bio data(signedData.size() <= INT_MAX
                       ? BIO_new_mem_buf(signedData.constData(), int(signedData.size()))
                       : nullptr);
    return verifyCms(der, data.get(), info);
}

QString certCommonName(X509* certificate)
{
    if (!certificate)
        return {};
    X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
        return {};
    char name[256] = {};
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) <= 0)
        return {};
    return QString::fromUtf8(name, qsizetype(qstrnlen(name, sizeof name)));
}

int memoryGetBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    const auto* bytes = static_cast<const QByteArray*>(param);
    const auto length = static_cast<unsigned long>(bytes->size());
    // Written so that position + size cannot wrap around.
    if (position > length || size > length - position)
        return 0;
    std::memcpy(buffer, bytes->constData() + position, size);
    return 1;
}
