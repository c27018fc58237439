#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "SignParams.h"
#include "SignatureInfo.h"

// Certificates and PKCS#12 files made with the openssl tool once per test program, and
// helpers to look into signed files.
namespace signtest {

inline const QString kPassword = QStringLiteral("secret");
inline const QString kSignerName = QStringLiteral("Velmora Test Signer");

struct Certificates
{
    QString selfSigned;     // CN kSignerName, no CA certificates
    QString withTwoCas;     // the same signer and two CA certificates
    QString noCommonName;   // subject without CN
    QString expired;        // valid January 2020 only
    QString notYetValid;    // valid in 2099 only
    QString legacy;         // exported with -legacy (RC2-40 / 3DES)
    QString noMac;          // exported with -nomac: no integrity MAC
    QString noKey;          // certificate only (-nokeys)
    QString largeChain;     // CA certificates too big for the signature's room
    QString oddName;        // CN "Ana (Test) Ü"
    QString keyPem;         // the one RSA key all of them use
    QString certPem;        // the self-signed signer certificate
};
// Made on first use; fails the test when the openssl tool fails.
const Certificates& certificates();

struct ToolResult
{
    int exitCode = -1;
    QString output;   // stdout and stderr
};
ToolResult runTool(const QString& program, const QStringList& args);

// Parameters for signing with the self-signed certificate.
SignParams params(const QString& pfx = QString());

// A three-page text document.
QByteArray threePages();

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);
QStringList leftoverTemporaries(const QTemporaryDir& dir);

// Offset of the "<" of the signature value; -1 when there is none.
qsizetype contentsOffset(const QByteArray& pdf);
// The four integers of the file's /ByteRange, empty when missing.
QList<qint64> byteRange(const QByteArray& pdf);
// Overwrites the /ByteRange text with text (padded with spaces; must not be longer).
QByteArray withByteRangeText(QByteArray pdf, const QByteArray& text);

// Lists the signatures of bytes through PDFium, verified against the file at path.
QList<SignatureInfo> signaturesOf(const QByteArray& bytes, const QString& path);

}  // namespace signtest
