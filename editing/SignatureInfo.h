#pragma once

#include <QString>

// One signature of a document as the signature reader found it.
struct SignatureInfo
{
    // Common name of the signer certificate; for a signature that fails, the name of the
    // first certificate it carries.
    QString signer;
    QString reason;
    // The raw /M text, such as "D:20250102030405+01'00'".
    QString signingTime;
    // True exactly when the CMS signature verified over the bytes its byte range covers.
    bool valid = false;
    // Why the entry is not valid; empty for a valid one.
    QString error;
};
