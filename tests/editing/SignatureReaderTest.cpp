/*
 * Checks how the signatures of a PDF are listed and verified, from a document loaded in PDFium
 * down to a bare CMS value and the callback that lets PDFium read from memory. Most cases start
 * from one file that the first caller signs and the others share read-only. signaturesOf takes
 * bytes and a path: the signatures are found in the document loaded from the bytes, while the
 * signed data is read from the path. Edited copies keep their length, so the offsets taken from
 * the signed file stay true in them.
 */
#include <QFile>

#include <gtest/gtest.h>

#include <climits>

#include "PdfBuilder.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "SignPdf.h"
#include "SignatureReader.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

using namespace signtest;

namespace {

// One signed file per program: the reader's cases edit copies of it.
struct Signed
{
    QByteArray bytes;
    qint64 p = 0;   // offset of the signature value's "<"
};

// The static runs its initializer once, on the first call. The temporary directory is gone when
// the lambda returns, so the bytes are kept in memory and tests write them out again. The lambda
// returns a value and so cannot use ASSERT_TRUE. The blanks around the reason are there to be
// dropped: the entries read back must say "Approval".
const Signed& signedFile()
{
    static const Signed made = [] {
        QTemporaryDir dir;
        const QString in = writeFile(dir, "in.pdf", threePages());
        const QString out = dir.filePath("signed.pdf");
        SignParams p = params();
        p.reason = QStringLiteral("  Approval  ");
        QString error;
        EXPECT_TRUE(signPdf(in, out, p, &error)) << error.toStdString();
        Signed s;
        s.bytes = testfiles::read(out);
        s.p = contentsOffset(s.bytes);
        return s;
    }();
    return made;
}

// The path does not exist, so an attempt to open it would show up as an entry with an error, as in
// the next test.
TEST(SignatureReader, NoSignaturesGiveAnEmptyListWithoutReadingTheFile)
{
    const QByteArray plain = threePages();
    EXPECT_TRUE(signaturesOf(plain, QStringLiteral("/nonexistent/never-read.pdf")).isEmpty());
}

// The document loads from memory and does hold a signature with a reason; only the path fails. The
// entry must then carry the error alone, with no half-filled fields.
TEST(SignatureReader, UnopenablePathGivesOneEntry)
{
    const QString path = QStringLiteral("/nonexistent/signed.pdf");
    const QList<SignatureInfo> sigs = signaturesOf(signedFile().bytes, path);
    ASSERT_EQ(sigs.size(), 1);
    EXPECT_EQ(sigs[0].error, "Cannot open file: " + path);
    EXPECT_FALSE(sigs[0].valid);
    EXPECT_TRUE(sigs[0].signer.isEmpty());
    EXPECT_TRUE(sigs[0].reason.isEmpty());
    EXPECT_TRUE(sigs[0].signingTime.isEmpty());
}

TEST(SignatureReader, ValidSignatureEntry)
{
    // The "<" is at p and 32768 hex digits follow, so the ">" is at p + 32769 and the 64
    // characters before it are the last digits of the value.
    const Signed& s = signedFile();
    // The DER value is far shorter than its room: the rest of it is zero padding.
    EXPECT_TRUE(s.bytes.mid(s.p + 32769 - 64, 64) == QByteArray(64, '0'));
    QTemporaryDir dir;
    const QString path = writeFile(dir, "signed.pdf", s.bytes);
    const QList<SignatureInfo> sigs = signaturesOf(s.bytes, path);
    ASSERT_EQ(sigs.size(), 1);
    EXPECT_TRUE(sigs[0].valid) << sigs[0].error.toStdString();
    EXPECT_TRUE(sigs[0].error.isEmpty());
    EXPECT_EQ(sigs[0].signer, kSignerName);
    EXPECT_EQ(sigs[0].reason, "Approval");
    EXPECT_TRUE(sigs[0].signingTime.startsWith("D:")) << sigs[0].signingTime.toStdString();
}

TEST(SignatureReader, ByteRangesAndContentsThatCannotBeChecked)
{
    const Signed& s = signedFile();
    const qint64 length = s.bytes.size();
    // The first byte after the value: 1 for "<", 32768 digits and 1 for ">" make 32770. A correct
    // second range starts here and runs to the end of the file.
    const qint64 second = s.p + 32770;
    auto range = [](qint64 a, qint64 b, qint64 c, qint64 d) {
        return "[" + QByteArray::number(a) + ' ' + QByteArray::number(b) + ' ' + QByteArray::number(c) +
               ' ' + QByteArray::number(d) + "]";
    };
    // "<>" and 32768 blanks take the same 32770 bytes as the value they replace, so nothing behind
    // them moves.
    const QByteArray emptyValue = [&] {
        QByteArray b = s.bytes;
        b.replace(s.p, 32770, "<>" + QByteArray(32768, ' '));
        return b;
    }();
    // Overwrites the first four bytes of the DER value, which must begin with a SEQUENCE tag
    // (0x30), so parsing fails at once.
    const QByteArray garbageValue = [&] {
        QByteArray b = s.bytes;
        b.replace(s.p + 1, 8, "ffffffff");
        return b;
    }();
    // The range cases sit just past a limit: second + (length - second) is exactly the file size,
    // so one byte more is outside, and 1 + INT_MAX no longer fits a signed 32-bit integer. The
    // empty value comes with a broken range to pin the order of the checks: its error must win
    // over "Invalid byte range".
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString error;   // prefix
    } cases[] = {
        {"second range one byte past the end",
         withByteRangeText(s.bytes, range(0, s.p, second, length - second + 1)), "Invalid byte range"},
        {"sums beyond 32 bits", withByteRangeText(s.bytes, range(1, INT_MAX, INT_MAX, INT_MAX)),
         "Invalid byte range"},
        {"negative start", withByteRangeText(s.bytes, range(-1, s.p, second, length - second)),
         "Invalid byte range"},
        {"empty first range", withByteRangeText(s.bytes, range(0, 0, second, length - second)),
         "Invalid byte range"},
        {"three integers", withByteRangeText(s.bytes, "[0 " + QByteArray::number(s.p) + " 1]"),
         "Invalid byte range"},
        {"empty value, even with a broken range", withByteRangeText(emptyValue, "[0 0 0 0]"),
         "Empty PKCS7 content"},
        {"value that is not CMS", garbageValue, "d2i_CMS_bio failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "edited.pdf", c.bytes);
        ASSERT_EQ(c.bytes.size(), length) << "edits keep every offset";
        const QList<SignatureInfo> sigs = signaturesOf(c.bytes, path);
        ASSERT_EQ(sigs.size(), 1);
        EXPECT_FALSE(sigs[0].valid);
        EXPECT_TRUE(sigs[0].error.startsWith(c.error)) << sigs[0].error.toStdString();
        EXPECT_EQ(sigs[0].reason, "Approval") << "read whatever the outcome";
    }
}

TEST(SignatureReader, VerifyCmsDetachedOnGivenBytes)
{
    const Signed& s = signedFile();
    const QByteArray der = QByteArray::fromHex(s.bytes.mid(s.p + 1, 32768));   // zero padded
    // The signed data is what lies on both sides of the value, joined without a gap; the "<" and
    // ">" are left out along with the digits.
    const QByteArray covered = s.bytes.left(s.p) + s.bytes.mid(s.p + 32770);

    SignatureInfo good;
    good.reason = QStringLiteral("left alone");
    EXPECT_TRUE(verifyCmsDetached(der, covered, good)) << good.error.toStdString();
    EXPECT_TRUE(good.valid);
    EXPECT_EQ(good.signer, kSignerName);
    EXPECT_EQ(good.reason, "left alone");

    // Flips one bit of the last byte, so the length stays the same and only the digest can tell.
    // The CMS value itself still parses, which is why the signer is known although verification
    // fails.
    QByteArray changed = covered;
    changed[changed.size() - 1] = char(changed.back() ^ 0x20);
    SignatureInfo bad;
    bad.valid = true;   // reset by the call
    EXPECT_FALSE(verifyCmsDetached(der, changed, bad));
    EXPECT_FALSE(bad.valid);
    EXPECT_TRUE(bad.error.startsWith("CMS_verify failed: ")) << bad.error.toStdString();
    EXPECT_EQ(bad.signer, kSignerName);

    // The SEQUENCE announces 3 bytes but only 2 follow, so the DER is cut short. No certificate
    // can be read from it and the signer stays empty.
    SignatureInfo garbage;
    EXPECT_FALSE(verifyCmsDetached(QByteArray("\x30\x03\x02\x01", 4), covered, garbage));
    EXPECT_TRUE(garbage.error.startsWith("d2i_CMS_bio failed: ")) << garbage.error.toStdString();
    EXPECT_TRUE(garbage.signer.isEmpty());
}

TEST(SignatureReader, CommonNameOfNoCertificateIsNull)
{
    EXPECT_TRUE(certCommonName(nullptr).isNull());
}

TEST(SignatureReader, MemoryGetBlockStopsAtTheEnd)
{
    QByteArray bytes("0123456789");
    // A block may end exactly at the end (4 + 6 = 10) and may be empty there, but may not start
    // beyond it. The last two cases wrap around if added naively: 1 + ULONG_MAX gives 0, which
    // would look like a block inside the data.
    const struct
    {
        unsigned long position, size;
        int result;
    } cases[] = {
        {0, 10, 1}, {4, 6, 1}, {10, 0, 1}, {4, 7, 0}, {11, 0, 0}, {1, ULONG_MAX, 0}, {ULONG_MAX, 2, 0},
    };
    for (const auto& c : cases) {
        // Larger than the ten bytes of data, so each accepted block fits. A refused size such as
        // ULONG_MAX must be turned down before anything is copied.
        unsigned char buffer[16] = {};
        EXPECT_EQ(memoryGetBlock(&bytes, c.position, buffer, c.size), c.result)
            << c.position << "+" << c.size;
        if (c.result == 1) {
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), int(c.size)), bytes.mid(c.position, c.size));
        }
    }
}

TEST(SignatureReader, LoadsADocumentThroughMemoryGetBlock)
{
    QByteArray bytes = threePages();
    // Declared before the document, so the document is closed while the lock is still held. The
    // bytes and the access structure also outlive it, since PDFium comes back to them through the
    // callback whenever it needs data.
    PdfiumLocker lock;
    FPDF_FILEACCESS access{};
    access.m_FileLen = static_cast<unsigned long>(bytes.size());
    access.m_GetBlock = memoryGetBlock;
    access.m_Param = &bytes;
    pdfium::ScopedDocument doc(FPDF_LoadCustomDocument(&access, nullptr));
    ASSERT_TRUE(doc);
    EXPECT_EQ(FPDF_GetPageCount(doc.get()), 3);
}

}  // namespace
