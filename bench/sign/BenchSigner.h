#pragma once

#include <QString>

// A self-signed RSA certificate made with the openssl tool: its key and certificate in PEM
// and both packed into a PKCS#12 file protected by a password.
struct BenchSigner {
    QString key;
    QString cert;
    QString pfx;
};

// Makes the signer's files in folder; false when a step of the openssl tool failed.
bool makeBenchSigner(const QString& folder, const QString& password, BenchSigner* signer);
