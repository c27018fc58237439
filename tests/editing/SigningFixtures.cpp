/*
 * Makes the keys, certificates and PDF files that the signing tests work on, and gives them
 * helpers to read and edit signed files. The certificates come from the openssl command line tool,
 * are made once per program on first use and stay in a temporary directory until the program ends.
 * The PDF helpers search the raw bytes with patterns instead of a parser, so they yield exact byte
 * offsets and edits can keep the file length.
 */
#include "SigningFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include "PdfBuilder.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "SignatureReader.h"
#include "TestFiles.h"

namespace signtest {

namespace {

// Runs one command in dir, so the bare file names in the arguments refer to files there. A tool
// that is missing, crashes, takes over 60 seconds or returns non-zero fails the test with its
// output, error text included. ASSERT_TRUE leaves only this function: the caller goes on with its
// next command.
void openssl(const QString& dir, const QStringList& args)
{
    QProcess proc;
    proc.setWorkingDirectory(dir);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("openssl"), args);
    const bool finished = proc.waitForFinished(60000);
    ASSERT_TRUE(finished && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0)
        << "openssl " << args.join(' ').toStdString() << ": " << proc.readAll().toStdString();
}

// Every certificate made here belongs to the one key in key.pem, which must exist first. The -utf8
// option makes openssl read the subject as UTF-8, which a name with an umlaut needs.
void selfSignedCert(const QString& dir, const QString& subject, const QString& out,
                    const QStringList& extra = {})
{
    openssl(dir, QStringList{"req", "-x509", "-new", "-utf8", "-key", "key.pem", "-subj", subject,
                             "-days", "30", "-out", out} + extra);
}

// Packs a certificate with key.pem, so the certificate has to be one made for that key.
void exportPfx(const QString& dir, const QString& cert, const QString& out,
               const QStringList& extra = {})
{
    openssl(dir, QStringList{"pkcs12", "-export", "-inkey", "key.pem", "-in", cert, "-passout",
                             "pass:" + kPassword, "-out", out} + extra);
}

// A certificate valid from start to end only (as openssl writes times, "20200101000000Z"):
// `openssl ca` is the tool's way to choose dates.
void datedCert(const QString& dir, const QString& name, const QString& start, const QString& end)
{
    // The database and serial files must exist before `openssl ca` runs. They are written on the
    // first call only, so a second certificate continues the same records. The output is named
    // after the first word of the name in lower case, "Expired Signer" giving expired.pem, so
    // names need different first words.
    QDir d(dir);
    if (!d.exists("ca.cnf")) {
        testfiles::write(d.filePath("index.txt"), {});
        testfiles::write(d.filePath("serial.txt"), "01\n");
        testfiles::write(d.filePath("ca.cnf"),
                         "[ca]\ndefault_ca = dated\n[dated]\ndatabase = index.txt\nnew_certs_dir = .\n"
                         "serial = serial.txt\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                         "[any]\ncommonName = supplied\n");
    }
    openssl(dir, {"req", "-new", "-key", "key.pem", "-subj", "/CN=" + name, "-out", "dated.csr"});
    openssl(dir, {"ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "key.pem", "-in", "dated.csr",
                  "-out", name.split(' ').first().toLower() + ".pem", "-notext", "-startdate", start, "-enddate", end});
}

// The order matters: the key comes first, then the certificates signed with it, then the joined
// PEM files, and last the PKCS#12 files that pack them.
Certificates makeCertificates(const QString& dir)
{
    QDir d(dir);
    Certificates c;
    openssl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "key.pem"});
    selfSignedCert(dir, "/CN=" + kSignerName, "signer.pem");
    selfSignedCert(dir, "/CN=Velmora Test CA 1", "ca1.pem");
    selfSignedCert(dir, "/CN=Velmora Test CA 2", "ca2.pem");
    selfSignedCert(dir, "/O=Velmora Tests", "nocn.pem");
    selfSignedCert(dir, QStringLiteral("/CN=Ana (Test) \u00dc"), "odd.pem");
    // Two CA certificates of about 9.7 KB each: together beyond the 16384-byte room.
    const QString comment = QStringLiteral("nsComment=") + QString(9000, QLatin1Char('x'));
    selfSignedCert(dir, "/CN=Big CA 1", "big1.pem", {"-addext", comment});
    selfSignedCert(dir, "/CN=Big CA 2", "big2.pem", {"-addext", comment});
    datedCert(dir, "Expired Signer", "20200101000000Z", "20200201000000Z");
    datedCert(dir, "Future Signer", "20990101000000Z", "20991231000000Z");
    // -certfile takes a single file, so the two CA certificates are joined into one PEM.
    testfiles::write(d.filePath("cas.pem"), testfiles::read(d.filePath("ca1.pem")) +
                                                testfiles::read(d.filePath("ca2.pem")));
    testfiles::write(d.filePath("bigcas.pem"), testfiles::read(d.filePath("big1.pem")) +
                                                   testfiles::read(d.filePath("big2.pem")));

    exportPfx(dir, "signer.pem", "self.p12");
    exportPfx(dir, "signer.pem", "cas.p12", {"-certfile", "cas.pem"});
    exportPfx(dir, "nocn.pem", "nocn.p12");
    exportPfx(dir, "expired.pem", "expired.p12");
    exportPfx(dir, "future.pem", "future.p12");
    exportPfx(dir, "signer.pem", "legacy.p12", {"-legacy"});
    exportPfx(dir, "signer.pem", "nomac.p12", {"-nomac"});
    exportPfx(dir, "odd.pem", "odd.p12");
    exportPfx(dir, "signer.pem", "bigchain.p12", {"-certfile", "bigcas.pem"});
    // Does not go through exportPfx, which would pass -inkey: this file must hold a certificate
    // without a private key.
    openssl(dir, {"pkcs12", "-export", "-nokeys", "-in", "signer.pem", "-passout",
                  "pass:" + kPassword, "-out", "nokey.p12"});

    // The commands used names relative to dir, but tests run elsewhere and need the joined paths.
    c.selfSigned = d.filePath("self.p12");
    c.withTwoCas = d.filePath("cas.p12");
    c.noCommonName = d.filePath("nocn.p12");
    c.expired = d.filePath("expired.p12");
    c.notYetValid = d.filePath("future.p12");
    c.legacy = d.filePath("legacy.p12");
    c.noMac = d.filePath("nomac.p12");
    c.noKey = d.filePath("nokey.p12");
    c.largeChain = d.filePath("bigchain.p12");
    c.oddName = d.filePath("odd.p12");
    c.keyPem = d.filePath("key.pem");
    c.certPem = d.filePath("signer.pem");
    return c;
}

}  // namespace

// The directory is declared first because the certificates are written into it. It is static as
// well: the result holds only paths, and the files are deleted with the directory when the program
// ends.
const Certificates& certificates()
{
    static QTemporaryDir dir;
    static const Certificates made = makeCertificates(dir.path());
    return made;
}

// Unlike openssl() it does not fail the test itself. If the program cannot start, crashes or runs
// over 120 seconds, exitCode keeps its initial value; the output is returned in every case.
ToolResult runTool(const QString& program, const QStringList& args)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(program, args);
    ToolResult result;
    if (proc.waitForFinished(120000) && proc.exitStatus() == QProcess::NormalExit)
        result.exitCode = proc.exitCode();
    result.output = QString::fromUtf8(proc.readAll());
    return result;
}

// An empty path selects the plain self-signed file. The one password fits every file from
// certificates(), so a test can swap pfxPath alone.
SignParams params(const QString& pfx)
{
    SignParams p;
    p.pfxPath = pfx.isEmpty() ? certificates().selfSigned : pfx;
    p.password = SecretText(kPassword);
    return p;
}

QByteArray threePages()
{
    return PdfBuilder::textDocument(3, QStringLiteral("A line to sign."));
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    testfiles::write(path, bytes);
    return path;
}

// Hidden is included so that a temporary file whose name starts with a dot is found too.
QStringList leftoverTemporaries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("*.signing_tmp")}, QDir::Files | QDir::Hidden);
}

// Latin-1 turns each byte into one character, so match positions are byte offsets even in binary
// data. The match ends just after the "<", hence the - 1. The first match counts, and a /Contents
// that refers to an object, such as "5 0 R", does not match. Gives -1 if there is none.
qsizetype contentsOffset(const QByteArray& pdf)
{
    static const QRegularExpression contents(QStringLiteral("/Contents\\s*<"));
    const QRegularExpressionMatch m = contents.match(QString::fromLatin1(pdf));
    return m.hasMatch() ? m.capturedEnd() - 1 : -1;
}

namespace {
const QRegularExpression& byteRangePattern()
{
    // The group takes in the blanks after the "]" as well: they are the room that a longer range
    // can grow into.
    static const QRegularExpression pattern(QStringLiteral("/ByteRange\\s*(\\[[^\\]]*\\] *)"));
    return pattern;
}
}  // namespace

QList<qint64> byteRange(const QByteArray& pdf)
{
    const QRegularExpressionMatch m = byteRangePattern().match(QString::fromLatin1(pdf));
    QList<qint64> values;
    if (!m.hasMatch())
        return values;
    // Drops the padding, then the brackets: "[0 840 33610 500]   " gives 0, 840, 33610 and 500.
    // The number of values is not checked.
    QString inner = m.captured(1).trimmed();
    inner = inner.mid(1, inner.size() - 2);
    for (const QString& part : inner.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        values << part.toLongLong();
    return values;
}

// Works on its own copy of the file. The text is padded with blanks to the width of the old range
// and its padding, so no later byte moves. A longer text would not be cut and would shift the
// rest, hence the length check.
QByteArray withByteRangeText(QByteArray pdf, const QByteArray& text)
{
    const QRegularExpressionMatch m = byteRangePattern().match(QString::fromLatin1(pdf));
    EXPECT_TRUE(m.hasMatch());
    EXPECT_LE(text.size(), m.capturedLength(1));
    pdf.replace(m.capturedStart(1), m.capturedLength(1), text.leftJustified(m.capturedLength(1), ' '));
    return pdf;
}

QList<SignatureInfo> signaturesOf(const QByteArray& bytes, const QString& path)
{
    // The lock is taken before the document is loaded and released after it is closed, as locals
    // are destroyed in reverse order. PDFium reads from the caller's bytes without copying them,
    // so they must stay unchanged until then.
    PdfiumLocker lock;
    pdfium::ScopedDocument doc(FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr));
    EXPECT_TRUE(doc) << "PDFium cannot load the bytes";
    // A function that returns a value cannot use ASSERT_TRUE, so it leaves by hand. The empty list
    // looks like "no signatures", but the test has already failed.
    if (!doc)
        return {};
    return listSignatures(doc.get(), path);
}

}  // namespace signtest
