#pragma once

#include <QByteArray>
#include <QString>

#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "OpenSsl.h"
#include "SignParams.h"

// One run of signPdf: the key material, the document in memory and the steps that turn
// them into a signed file. Used only by signPdf; every object lives for one call.
class PdfSigner
{
public:
    // params is read where it is, not copied: the password stays in its one holder.
    PdfSigner(const QString& inputPath, const QString& outputPath, const SignParams& params);
    ~PdfSigner();
    PdfSigner(const PdfSigner&) = delete;
    PdfSigner& operator=(const PdfSigner&) = delete;

    // The whole signature; never throws. On false, error() says why.
    bool run();
    const QString& error() const { return m_error; }

    // Input and written files must stay below 2 GiB: the byte range holds 32-bit offsets
    // (PDFium reads them as int) and OpenSSL's memory BIO takes an int length.
    static constexpr qint64 kMaxSignableSize = qint64(1) << 31;
    // Room for the DER signature: /Contents is written as this many zero bytes, which qpdf
    // writes as twice as many hex digits, and the signature's hex form replaces them.
    static constexpr qsizetype kSignatureRoom = 16384;

private:
    bool fail(const QString& message);

    // PdfSigner_Input.cpp
    bool loadKeyMaterial();
    bool loadInput();

    // PdfSigner_Field.cpp: the document in memory only; nothing reaches the disk.
    bool holdsSignature();
    void removeSignatureFields();
    QString unusedFieldName();
    // makeIndirectObject, remembering the new object for an incremental update.
    QPDFObjectHandle makeIndirect(QPDFObjectHandle object);
    // Remembers an existing object that the field changes, when it is indirect.
    void touch(QPDFObjectHandle object);
    // Remembers every indirect object reachable from a newly made object (a font with
    // its descriptor and program), which were all made for this signature; returns it.
    QPDFObjectHandle touchTree(QPDFObjectHandle object);
    bool addSignatureField();
    QPDFObjectHandle makeSignatureDictionary();
    QPDFObjectHandle makeAppearance();
    void registerField(QPDFObjectHandle widget);
    // Takes /NeedAppearances out of the form: readers that see it draw every field anew and
    // leave the signature field blank. Fields without an appearance get one from their
    // value first, so that none goes blank once readers draw what the file holds.
    void settleFieldAppearances();

    // PdfSigner_Output.cpp
    // image receives the written file; selfCheck reads the file back into the same buffer.
    bool writeSignedFile(QByteArray& image);
    bool writeRewritten(QByteArray& image);
    bool placeByteRange(QByteArray& image, qsizetype searchFrom, qsizetype* contentsAt);
    bool signImage(QByteArray& image, qsizetype contentsAt);
    bool commitOutput(const QByteArray& image);
    bool selfCheck(QByteArray& buffer);

    // PdfSigner_Incremental.cpp: the input's bytes unchanged, then the new and changed
    // objects, a cross-reference section and a trailer that points back to the input's.
    // searchFrom receives where the appended part starts.
    bool buildIncrementalUpdate(QByteArray& image, qsizetype* searchFrom);

    const QString m_inputPath;
    const QString m_outputPath;
    const SignParams& m_params;
    QString m_error;
    // A document that already holds a signature is signed by an incremental update, so
    // that every earlier signature stays valid; any other is written anew.
    bool m_incremental = false;
    // The objects an incremental update writes: the new ones and the changed ones.
    std::set<QPDFObjGen> m_changedObjects;

    ossl::PrivateKey m_key;
    ossl::Certificate m_certificate;
    ossl::CertStack m_caCertificates;   // may be null or empty

    // qpdf reads the input in place: the bytes must outlive the document (declared first,
    // destroyed last).
    QByteArray m_input;
    QPDF m_qpdf;
};
