#pragma once

#include <QString>

#include "SignParams.h"

// Writes a signed copy of inputPath to outputPath: one signature field "VelmoraSig1" with a
// detached CMS signature (SHA-256) over the whole written file except the signature value,
// made with the key and certificate of params.pfxPath, and an optional visible stamp.
//
// Returns true when the output was written and the signature read back from it verifies.
// On false, *error (when error is not null) holds the reason, and the disk is left so:
//  - failures before the output is committed leave outputPath untouched;
//  - a failed check of the written signature leaves the new signed file in place.
// outputPath + ".signing_tmp" exists only during the call and is removed on every path.
//
// Runs on any thread and keeps no state. It reads the written file back through PDFium under
// pdfiumMutex(), so the caller must hold a library reference (acquirePdfium) for the call;
// it takes none itself.
bool signPdf(const QString& inputPath, const QString& outputPath, const SignParams& params,
             QString* error);
