/*
 * Drives signPdf into failure and checks what the caller is left with: a false result, one exact
 * message, and files that keep their bytes. A table of cases starts each time from working
 * parameters, a good input and an existing output, then lets the case's setUp spoil one thing
 * before the call. Helpers above the table build inputs that are hard to come by, such as a PFX
 * with two passwords or an encrypted PDF. Separate tests cover a write stopped by a size limit and
 * a call without an error string.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <functional>

#include "EditorTestSupport.h"
#include "OpenSsl.h"
#include "PdfBuilder.h"
#include "RawPdf.h"
#include "SignPdf.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

using namespace signtest;

namespace {

// A PKCS#12 file whose MAC holds for macPassword while its bags are encrypted with
// another password: OpenSSL accepts the password and still cannot read the contents.
QByteArray pfxWithForeignEncryption(const QString& macPassword)
{
    const Certificates& certs = certificates();
    QFile keyFile(certs.keyPem), certFile(certs.certPem);
    // Non-fatal EXPECT is used in these helpers because gtest's ASSERT macros compile only in
    // functions returning void.
    EXPECT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    const QByteArray keyPem = keyFile.readAll(), certPem = certFile.readAll();
    // A memory BIO reads the caller's buffer without copying it, so keyPem and certPem must
    // outlive both BIOs.
    ossl::Bio keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    ossl::Bio certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    ossl::PrivateKey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    ossl::Certificate cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    // This encrypts the bags and also writes a MAC, both under "another password"; the zeros ask
    // OpenSSL for its default algorithms and iteration counts.
    ossl::Pkcs12 p12(PKCS12_create("another password", nullptr, key.get(), cert.get(), nullptr,
                                   0, 0, 0, 0, 0));
    EXPECT_TRUE(p12);
    const QByteArray mac = macPassword.toUtf8();
    // Replaces only the MAC, leaving the bags encrypted as they were. It has to come after
    // PKCS12_create, whose own MAC would otherwise reject macPassword.
    EXPECT_EQ(PKCS12_set_mac(p12.get(), mac.constData(), int(mac.size()), nullptr, 0, 2048, nullptr), 1);
    ossl::Bio out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(i2d_PKCS12_bio(out.get(), p12.get()), 1);
    char* data = nullptr;
    // data points into memory the BIO owns, so the bytes are copied into the returned QByteArray
    // before out is destroyed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, length);
}

// Has qpdf encrypt a plain three-page file with a non-empty user password, so the result cannot be
// opened without one. It returns the bytes, and the caller stores them under a name of its own.
QByteArray encryptedPdf(const QTemporaryDir& dir)
{
    const QString plain = writeFile(dir, "plain-for-encryption.pdf", threePages());
    const QString encrypted = dir.filePath("encrypted-source.pdf");
    const ToolResult r = runTool(QStringLiteral("qpdf"),
                                 {"--encrypt", "user", "owner", "256", "--", plain, encrypted});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    return testfiles::read(encrypted);
}

// A signed copy of in, beside it.
QString signedCopy(const QTemporaryDir& dir, const QString& in, const SignParams& p)
{
    const QString once = dir.filePath("once.pdf");
    QString error;
    EXPECT_TRUE(signPdf(in, once, p, &error)) << error.toStdString();
    return once;
}

// One row of the failure table. setUp runs after the default input and output are written, so it
// may read or sign the file at in, or point any path elsewhere.
struct ErrorCase
{
    const char* name;
    // Prepares the call in dir: may change the parameters and the paths.
    std::function<void(const QTemporaryDir& dir, SignParams& p, QString& in, QString& out)> setUp;
    QString expected;   // a regular expression the whole message must match
};

// Runs every row in a fresh folder, so files made by one case cannot influence the next.
TEST(SignPdfErrors, EachFailureHasItsMessageAndLeavesTheOutputAlone)
{
    const Certificates& certs = certificates();
    const ErrorCase cases[] = {
        {"missing PFX",
         [](const QTemporaryDir& dir, SignParams& p, QString&, QString&) {
             p.pfxPath = dir.filePath("absent.p12");
         },
         "Cannot open PFX file \".*/absent\\.p12\""},
        {"not PKCS#12",
         [](const QTemporaryDir& dir, SignParams& p, QString&, QString&) {
             p.pfxPath = writeFile(dir, "text.p12", "this is not a certificate file");
         },
         "Failed to decode PFX: error:.+"},
        {"wrong password",
         [](const QTemporaryDir&, SignParams& p, QString&, QString&) { p.password = SecretText(u"Secret"); },
         "PKCS12_parse failed \\(wrong password\\?\\): error:.*mac verify failure.*"},
        {"empty password for a protected file",
         [](const QTemporaryDir&, SignParams& p, QString&, QString&) { p.password.clear(); },
         "PKCS12_parse failed \\(wrong password\\?\\): error:.+"},
        {"wrong password for a file without a MAC",
         [&](const QTemporaryDir&, SignParams& p, QString&, QString&) {
             // With no MAC there is nothing to test the password against first; a wrong one shows
             // only when decryption fails, and the user should still get the password message.
             p.pfxPath = certs.noMac;
             p.password = SecretText(u"Secret");
         },
         "PKCS12_parse failed \\(wrong password\\?\\): error:.+"},
        {"MAC holds but contents unreadable",
         [](const QTemporaryDir& dir, SignParams& p, QString&, QString&) {
             // The MAC is keyed with kPassword while p.password stays as params() set it, so the
             // failure comes after the password check and needs a different message.
             p.pfxPath = writeFile(dir, "foreign.p12", pfxWithForeignEncryption(kPassword));
         },
         "Unsupported PFX format: error:.+"},
        {"PFX without key",
         [&](const QTemporaryDir&, SignParams& p, QString&, QString&) { p.pfxPath = certs.noKey; },
         "PFX does not contain a private key and certificate"},
        {"missing input",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) { in = dir.filePath("absent.pdf"); },
         "Cannot open input PDF \".*/absent\\.pdf\""},
        {"input not a PDF",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             in = writeFile(dir, "text.pdf", "plain words, no PDF");
         },
         "QPDF processMemoryFile failed: .+"},
        {"input needs a password",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             in = writeFile(dir, "encrypted.pdf", encryptedPdf(dir));
         },
         "QPDF processMemoryFile failed: .*password.*"},
        {"input without pages",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             RawPdf raw;
             in = writeFile(dir, "empty.pdf", raw.build(raw.addCatalogWithPages({})));
         },
         "PDF has no pages"},
        {"page tree that loops",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             RawPdf raw;
             // The number is reserved before the body is written, because this node must name
             // itself as its own kid.
             const int pages = raw.reserve();
             raw.set(pages, "<< /Type /Pages /Count 1 /Kids [" + QByteArray::number(pages) + " 0 R] >>");
             const int catalog = raw.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>");
             in = writeFile(dir, "loop.pdf", raw.build(catalog));
         },
         "QPDF error: .+"},
        {"the input holds the signature value's placeholder text",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             RawPdf raw;
             // 32768 zeros between angle brackets are as long as the hex string set aside for a
             // signature of 16384 bytes. A second such run would make it ambiguous where the
             // signature goes.
             const QByteArray content = "% <" + QByteArray(32768, '0') + ">\n";
             in = writeFile(dir, "contents.pdf", raw.build(raw.addCatalogWithPages({QSizeF(200, 200)}, {}, {content})));
         },
         "Duplicate /Contents placeholder found"},
        {"the input holds the byte range's placeholder text",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             RawPdf raw;
             // The numbers are parted by a line feed, a tab and a mix of space, carriage return
             // and line feed, so the search must recognise the range whatever white space
             // separates them.
             const QByteArray content = "% [ 0\n9999999999\t9999999999 \r\n9999999999 ]\n";
             in = writeFile(dir, "range.pdf", raw.build(raw.addCatalogWithPages({QSizeF(200, 200)}, {}, {content})));
         },
         "Duplicate /ByteRange placeholder found"},
        {"signed input whose cross-reference offset is damaged",
         [](const QTemporaryDir& dir, SignParams& p, QString& in, QString&) {
             QByteArray bytes = testfiles::read(signedCopy(dir, in, p));
             // The last startxref is the one readers follow. Adding 10, the length of
             // "startxref\n", gives the index of the offset's first digit.
             const qsizetype at = bytes.lastIndexOf("startxref\n") + 10;
             // Swaps all digits up to the line end for "2", an offset inside the "%PDF-" header,
             // where no cross-reference data can start.
             bytes.replace(at, bytes.indexOf('\n', at) - at, "2");
             in = writeFile(dir, "damaged.pdf", bytes);
         },
         "Cannot add a signature: the signed PDF's cross-reference data is damaged"},
        {"signed input that is encrypted",
         [](const QTemporaryDir& dir, SignParams& p, QString& in, QString&) {
             // Signing comes before encryption, since the case needs a file that has both. The
             // empty user password lets it open without one, so the refusal is not about reading
             // it.
             const QString once = signedCopy(dir, in, p);
             in = dir.filePath("encrypted-signed.pdf");
             const ToolResult r = runTool(QStringLiteral("qpdf"), {"--encrypt", "", "owner", "256", "--", once, in});
             // A failing ASSERT here leaves only the lambda; the loop below still goes on to call
             // signPdf.
             ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
         },
         "Cannot add a signature to an encrypted signed PDF"},
        {"missing output folder",
         [](const QTemporaryDir& dir, SignParams&, QString&, QString& out) {
             out = dir.filePath("no/such/folder/signed.pdf");
         },
         "Cannot write output PDF \".*/no/such/folder/signed\\.pdf\""},
        {"chain too large for the signature's room",
         [&](const QTemporaryDir&, SignParams& p, QString&, QString&) { p.pfxPath = certs.largeChain; },
         "CMS signature too large \\((\\d+) bytes, max 16384\\)"},
        {"input of 2 GiB",
         [](const QTemporaryDir& dir, SignParams&, QString& in, QString&) {
             in = dir.filePath("huge.pdf");
             QFile huge(in);
             // The file is closed when huge goes out of scope at the end of the lambda, before
             // signPdf opens it.
             ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
             // The cast comes before the shift because 1 << 31 does not fit an int: the size is
             // 2147483648, one above the largest int.
             ASSERT_TRUE(huge.resize(qint64(1) << 31));   // sparse: no disk space used
         },
         "PDF too large to sign \\(2 GiB or more\\)"},
    };

    const QByteArray previous = "the previous output, which a failure must not touch";
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SignParams p = params();
        QString in = writeFile(dir, "in.pdf", threePages());
        QString out = writeFile(dir, "out.pdf", previous);
        c.setUp(dir, p, in, out);

        QString error;
        EXPECT_FALSE(signPdf(in, out, p, &error));
        // The pattern is anchored at both ends, so extra text around the message fails. A dot does
        // not match a line break, so the message must also be a single line.
        const QRegularExpressionMatch m =
            QRegularExpression(QRegularExpression::anchoredPattern(c.expected)).match(error);
        EXPECT_TRUE(m.hasMatch()) << error.toStdString();
        // Only the row for the large chain has a capture group, the reported size, which must
        // exceed the 16384 it is compared with. For other rows the index is 0, or -1 without a
        // match.
        if (m.lastCapturedIndex() >= 1) {
            EXPECT_GT(m.captured(1).toInt(), 16384);
        }
        // The case with the missing folder moves out to a path where no file exists, so there is
        // nothing to compare.
        if (QFile::exists(out)) {
            EXPECT_EQ(testfiles::read(out), previous);
        }
        EXPECT_TRUE(leftoverTemporaries(dir).isEmpty());
        EXPECT_FALSE(QFile::exists(out + ".signing_tmp"));
    }
}

// Signing over the document itself on a nearly full disk: the write stops part way, and
// the document must keep every byte while the user learns the system's reason.
TEST(SignPdfErrors, WriteCutShortLeavesTheDocumentAsItWas)
{
    const QByteArray original = threePages();
    // Both kinds of document are tried because a signed one is extended while an unsigned one is
    // rewritten.
    for (const bool signedBefore : {false, true}) {
        SCOPED_TRACE(signedBefore ? "signed document" : "unsigned document");
        QTemporaryDir dir;
        QString path = writeFile(dir, "doc.pdf", original);
        if (signedBefore) {
            const QString once = dir.filePath("once.pdf");
            QString error;
            ASSERT_TRUE(signPdf(path, once, params(), &error)) << error.toStdString();
            // Removes the unsigned original so that the signed file is alone in the folder, as the
            // final listing expects.
            ASSERT_TRUE(QFile::remove(path));
            path = once;
        }
        const QByteArray before = testfiles::read(path);
        // Made before the limit: the certificates are written by the openssl tool.
        const SignParams p = params();

        QString error;
        // Starts as true so that the check below can pass only if signPdf itself returned false.
        bool ok = true;
        {
            // Room for the document, not for the signed copy that replaces it.
            const editortest::FileSizeLimit limit(before.size());
            ok = signPdf(path, path, p, &error);
        }
        EXPECT_FALSE(ok);
        // "File too large" is the system's text for EFBIG, the error a write gets when it passes
        // the process's file size limit.
        EXPECT_EQ(error, "Cannot write output PDF \"" + path + "\": File too large");
        EXPECT_EQ(testfiles::read(path), before);
        EXPECT_EQ(editortest::folderEntries(dir.path()), QStringList{QFileInfo(path).fileName()})
            << "nothing is left beside it";
    }
}

// Callers may ignore the reason: with nullptr the failure is reported by the return value alone.
// None of the paths given here exists.
TEST(SignPdfErrors, NullErrorPointerIsAllowed)
{
    QTemporaryDir dir;
    SignParams p = params();
    p.pfxPath = dir.filePath("absent.p12");
    EXPECT_FALSE(signPdf(dir.filePath("in.pdf"), dir.filePath("out.pdf"), p, nullptr));
}

}  // namespace
