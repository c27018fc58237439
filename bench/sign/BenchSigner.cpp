/*
 * Makes a throwaway signing identity by running openssl three times, each later step reading files
 * the earlier ones wrote.
 */
#include "BenchSigner.h"

#include <QDir>

#include "BenchSupport.h"

bool makeBenchSigner(const QString& folder, const QString& password, BenchSigner* signer)
{
    const QDir dir(folder);
    signer->key = dir.filePath("key.pem");
    signer->cert = dir.filePath("cert.pem");
    signer->pfx = dir.filePath("signer.p12");
    using bench::runTool;
    // The && chain stops at the first failure, so no step runs without its input; files already
    // written stay in the folder.
    return runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", signer->key}) &&
           runTool("openssl", {"req", "-x509", "-new", "-key", signer->key, "-subj", "/CN=Bench Signer", "-days", "30",
                               "-out", signer->cert}) &&
           runTool("openssl", {"pkcs12", "-export", "-inkey", signer->key, "-in", signer->cert, "-passout",
                               "pass:" + password, "-out", signer->pfx});
}
