#pragma once

#include <QString>

#include "SignParams.h"

// Writes a signed copy of inputPath to outputPath: a new signature field ("VelmoraSig1", or
// the next unused number) with a detached CMS signature (SHA-256) over the whole written file
// except the signature value, made with the key and certificate of params.pfxPath, and an
// optional visible stamp. A document that already holds a signature gets the new one as an
// incremental update (its bytes unchanged, then the new revision), so that every earlier
// signature stays valid; any other document is written anew, without empty signature fields.
//
// Returns true when the output was written and the signature read back from it verifies.
// On false, *error (when error is not null) holds the reason, and the disk is left so:
//  - failures before the output is committed, a failed write among them, leave outputPath
//    untouched (the file is built in memory and replaced whole);
//  - a failed check of the written signature leaves the new signed file in place.
//
// Runs on any thread and keeps no state. It reads the written file back through PDFium under
// pdfiumMutex(), so the caller must hold a library reference (acquirePdfium) for the call;
// it takes none itself.
bool signPdf(const QString& inputPath, const QString& outputPath, const SignParams& params,
             QString* error);
