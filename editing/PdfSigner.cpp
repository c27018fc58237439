#include "PdfSigner.h"

#include <openssl/err.h>

#include <exception>

#include "SignPdf.h"

PdfSigner::PdfSigner(const QString& inputPath, const QString& outputPath, const SignParams& params)
    : m_inputPath(inputPath), m_outputPath(outputPath), m_params(params)
{
}

PdfSigner::~PdfSigner() = default;

bool PdfSigner::fail(const QString& message)
{
    m_error = message;
    return false;
}

bool PdfSigner::run()
{
    // OpenSSL's error queue is per thread; pool threads carry it from call to call, and the
    // messages below must be about this signature.
    ERR_clear_error();
    bool ok = false;
    try {
        // One buffer for the written file and for reading it back: its pages are already
        // mapped, which spares tens of milliseconds on a large file.
        QByteArray image;
        ok = loadKeyMaterial() && loadInput() && addSignatureField() && writeSignedFile(image) &&
             selfCheck(image);
    } catch (const std::exception& e) {
        // qpdf throws on damaged objects while the field is built; nothing may reach the
        // caller, which runs on a pool thread and reads only the flag and the message.
        ok = fail(QStringLiteral("QPDF error: %1").arg(QString::fromUtf8(e.what())));
    }
    ERR_clear_error();
    return ok;
}

bool signPdf(const QString& inputPath, const QString& outputPath, const SignParams& params,
             QString* error)
{
    PdfSigner signer(inputPath, outputPath, params);
    const bool ok = signer.run();
    if (!ok && error)
        *error = signer.error();
    return ok;
}
