#include "PdfSigner.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "SignatureReader.h"

namespace {

constexpr qsizetype kMaxSignatureDer = PdfSigner::kSignatureRoom;
// "<", the 32768 hex digits of the empty signature value, ">".
constexpr qsizetype kContentsPlaceholderLength = 2 * kMaxSignatureDer + 2;

const QByteArray& contentsPlaceholder()
{
    static const QByteArray text = '<' + QByteArray(2 * kMaxSignatureDer, '0') + '>';
    return text;
}

struct PlaceholderMatch
{
    qsizetype start = -1;
    qsizetype length = 0;
};

// The first match, from offset from on, of the byte range placeholder pattern over the bytes
// read as Latin-1 (one character a byte, so positions are file offsets). Gives the matches
// the pattern gives over the whole file, without turning tens of megabytes into a QString:
// a match starts at "[" and holds nothing but white space, "0" and "9" up to the first "]",
// so only such runs are handed to the pattern. Each byte is looked at a bounded number of
// times, whatever the file holds.
PlaceholderMatch findByteRangePlaceholder(const QByteArray& image, qsizetype from)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\[\\s*0\\s+9999999999\\s+9999999999\\s+9999999999\\s*\\]"));
    auto inRun = [](char c) {
        return c == '0' || c == '9' || c == ' ' || (c >= '\t' && c <= '\r');
    };
    const qsizetype size = image.size();
    const char* data = image.constData();
    for (qsizetype s = image.indexOf('[', from); s >= 0; s = image.indexOf('[', s + 1)) {
        qsizetype end = s + 1;
        while (end < size && inRun(data[end]))
            ++end;
        if (end == size || data[end] != ']')
            continue;
        const QString candidate = QString::fromLatin1(data + s, end + 1 - s);
        const QRegularExpressionMatch m =
            pattern.match(candidate, 0, QRegularExpression::NormalMatch,
                          QRegularExpression::AnchorAtOffsetMatchOption);
        if (m.hasMatch())
            return {s, m.capturedLength()};
    }
    return {};
}

// Reads the whole file into buffer, reusing its memory.
bool readWhole(QFile& file, QByteArray& buffer)
{
    const qint64 size = file.size();
    if (size < 0 || size >= PdfSigner::kMaxSignableSize)
        return false;
    buffer.resize(qsizetype(size));
    const qint64 got = file.read(buffer.data(), size);
    if (got < 0)
        return false;
    buffer.resize(qsizetype(got));
    return true;
}

}  // namespace

bool PdfSigner::writeSignedFile(QByteArray& image)
{
    // Both forms are built in memory: the disk sees only the finished file, through one
    // checked write.
    qsizetype searchFrom = 0;
    const bool built = m_incremental ? buildIncrementalUpdate(image, &searchFrom) : writeRewritten(image);
    qsizetype contentsAt = 0;
    return built && placeByteRange(image, searchFrom, &contentsAt) && signImage(image, contentsAt) &&
           commitOutput(image);
}

bool PdfSigner::writeRewritten(QByteArray& image)
{
    try {
        QPDFWriter writer(m_qpdf);
        writer.setOutputMemory();
        // Every object as plain text and stream data as it is, so both placeholders can be
        // found in the written bytes.
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
        const std::unique_ptr<Buffer> written(writer.getBuffer());
        if (written->getSize() >= size_t(kMaxSignableSize))
            return fail(QStringLiteral("PDF too large to sign (2 GiB or more)"));
        image = QByteArray(reinterpret_cast<const char*>(written->getBuffer()), qsizetype(written->getSize()));
    } catch (const std::exception& e) {
        return fail(QStringLiteral("QPDFWriter failed: %1").arg(QString::fromUtf8(e.what())));
    }
    return true;
}

bool PdfSigner::placeByteRange(QByteArray& image, qsizetype searchFrom, qsizetype* contentsAt)
{
    // Bytes before searchFrom belong to earlier revisions and are never looked into.
    const qsizetype p = image.indexOf(contentsPlaceholder(), searchFrom);
    if (p < 0)
        return fail(QStringLiteral("Cannot find /Contents placeholder in QPDF output"));
    if (image.indexOf(contentsPlaceholder(), p + 1) >= 0)
        return fail(QStringLiteral("Duplicate /Contents placeholder found"));

    const PlaceholderMatch first = findByteRangePlaceholder(image, searchFrom);
    if (first.start < 0)
        return fail(QStringLiteral("Cannot find /ByteRange placeholder in QPDF output"));
    if (findByteRangePlaceholder(image, first.start + first.length).start >= 0)
        return fail(QStringLiteral("Duplicate /ByteRange placeholder found"));

    const qint64 length = image.size();
    const qint64 secondStart = p + kContentsPlaceholderLength;
    QByteArray range = QStringLiteral("[%1 %2 %3 %4]")
                           .arg(qint64(0))
                           .arg(qint64(p))
                           .arg(secondStart)
                           .arg(length - secondStart)
                           .toLatin1();
    const qsizetype room = first.length;
    if (range.size() > room)
        return fail(QStringLiteral("/ByteRange value overflow (placeholder too small)"));
    range = range.leftJustified(room, ' ');
    image.replace(first.start, room, range);   // same length: no offset moves
    *contentsAt = p;
    return true;
}

bool PdfSigner::signImage(QByteArray& image, qsizetype contentsAt)
{
    // The signed bytes are the image without the placeholder, read in place.
    const qsizetype tailStart = contentsAt + kContentsPlaceholderLength;
    ossl::Bio data(newTwoRangeBio(image.constData(), size_t(contentsAt), image.constData() + tailStart,
                                  size_t(image.size() - tailStart)));
    if (!data)
        return fail(QStringLiteral("BIO_new_mem_buf failed for signed data"));

    constexpr unsigned kSignerFlags = CMS_NOSMIMECAP | CMS_BINARY | CMS_DETACHED;
    ossl::Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | kSignerFlags));
    if (!cms)
        return fail(QStringLiteral("CMS_sign (partial) failed: %1").arg(takeOpenSslMessage()));
    if (!CMS_add1_signer(cms.get(), m_certificate.get(), m_key.get(), EVP_sha256(), kSignerFlags))
        return fail(QStringLiteral("CMS_add1_signer failed: %1").arg(takeOpenSslMessage()));
    const int caCount = m_caCertificates ? sk_X509_num(m_caCertificates.get()) : 0;
    for (int i = 0; i < caCount; ++i)
        CMS_add1_cert(cms.get(), sk_X509_value(m_caCertificates.get(), i));
    if (CMS_final(cms.get(), data.get(), nullptr, kSignerFlags) != 1)
        return fail(QStringLiteral("CMS_final failed: %1").arg(takeOpenSslMessage()));

    const int derLength = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (derLength <= 0)
        return fail(QStringLiteral("i2d_CMS_ContentInfo (null) failed"));
    if (derLength > kMaxSignatureDer)
        return fail(QStringLiteral("CMS signature too large (%1 bytes, max 16384)").arg(derLength));
    QByteArray der(derLength, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_CMS_ContentInfo(cms.get(), &out) <= 0)
        return fail(QStringLiteral("i2d_CMS_ContentInfo failed"));

    // The rest of the placeholder's zeros stay behind the value and pad it.
    const QByteArray hex = der.toHex();
    image.replace(contentsAt + 1, qMin<qsizetype>(hex.size(), 2 * kMaxSignatureDer),
                  hex.left(2 * kMaxSignatureDer));
    return true;
}

bool PdfSigner::commitOutput(const QByteArray& image)
{
    QSaveFile output(m_outputPath);
    // The output may be the input itself: it is replaced whole or not at all, never
    // written in place.
    output.setDirectWriteFallback(false);
    // Unbuffered, so that every write reports its own result: QSaveFile commits a file
    // whose buffered tail could not be written, and a write cut short is no error to it.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("Cannot write output PDF \"%1\"").arg(m_outputPath));
    const auto writeFailed = [&](int errorNumber) {
        output.cancelWriting();
        return fail(QStringLiteral("Cannot write output PDF \"%1\": %2")
                        .arg(m_outputPath, qt_error_string(errorNumber)));
    };
    // A short write (a filling disk, a file-size limit) goes on from where it stopped, so
    // that the next write fails with the system's reason.
    const char* data = image.constData();
    qint64 left = image.size();
    while (left > 0) {
        errno = 0;
        const qint64 n = output.write(data, left);
        if (n <= 0)
            return writeFailed(errno != 0 ? errno : EIO);
        data += n;
        left -= n;
    }
    // Space that the file system only reserves at write-back is claimed here; QSaveFile's
    // own sync does not report its result.
    if (::fsync(int(output.handle())) != 0)
        return writeFailed(errno);
    if (!output.commit())
        return fail(QStringLiteral("Failed to atomically write output PDF"));
    return true;
}

bool PdfSigner::selfCheck(QByteArray& buffer)
{
    QList<SignatureInfo> signatures;
    {
        PdfiumLocker lock;
        QFile file(m_outputPath);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot open signed file for self-verify"));
        QByteArray& bytes = buffer;
        if (!readWhole(file, bytes))
            return fail(QStringLiteral("Cannot open signed file for self-verify"));
        file.close();

        FPDF_FILEACCESS access{};
        access.m_FileLen = static_cast<unsigned long>(bytes.size());
        access.m_GetBlock = memoryGetBlock;
        access.m_Param = &bytes;
        pdfium::ScopedDocument document(FPDF_LoadCustomDocument(&access, nullptr));
        if (!document)
            return fail(QStringLiteral("Cannot load signed PDF for self-verify"));
        signatures = listSignatures(document.get(), m_outputPath);
    }
    if (signatures.isEmpty())
        return fail(QStringLiteral("Self-verify: no signature found"));
    // The new field is the last in /Fields, and so the last signature listed; earlier ones
    // are other signers' business.
    if (!signatures.last().valid)
        return fail(QStringLiteral("Self-verify failed: %1").arg(signatures.last().error));
    return true;
}
