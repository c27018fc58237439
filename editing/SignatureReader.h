#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/x509.h>

#include "PdfiumApi.h"
#include "SignatureInfo.h"

// Lists the signatures of a loaded document, in PDFium's order, each verified against the
// bytes of the file at path (which must hold the document's bytes). A document without
// signatures gives an empty list and the file is not read; an unreadable file gives one
// entry that says so. Problems of one signature become that entry's error.
// The caller holds pdfiumMutex() for the whole call.
QList<SignatureInfo> listSignatures(FPDF_DOCUMENT document, const QString& path);

// Verifies a detached CMS signature (DER; bytes after the first complete structure, such
// as zero padding, are ignored) over signedData. Proves that the key signed these bytes,
// not who holds the key: the signer's chain is not checked. Sets info.valid and either
// info.signer or info.error (with the signer of a failed one when it can be read).
bool verifyCmsDetached(const QByteArray& der, const QByteArray& signedData, SignatureInfo& info);

// The subject common name of a certificate, or a null string (null certificate, no subject,
// no common name).
QString certCommonName(X509* certificate);

// PDFium's FPDF_FILEACCESS block reader over a QByteArray passed as param: copies size bytes
// from position and returns 1, or copies nothing and returns 0 when they run past the end.
int memoryGetBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
