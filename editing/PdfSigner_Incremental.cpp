#include "PdfSigner.h"

#include "IncrementalUpdate.h"

bool PdfSigner::buildIncrementalUpdate(QByteArray& image, qsizetype* searchFrom)
{
    const incrementalupdate::Revision revision = incrementalupdate::build(m_input, m_qpdf, m_changedObjects);
    switch (revision.outcome) {
    case incrementalupdate::Outcome::Built:
        break;
    // New objects would have to be encrypted with the document's key; the earlier
    // signature must not be given up for that, so such a document is not signed.
    case incrementalupdate::Outcome::Encrypted:
        return fail(QStringLiteral("Cannot add a signature to an encrypted signed PDF"));
    case incrementalupdate::Outcome::NoCrossReference:
        return fail(QStringLiteral("Cannot add a signature: the signed PDF's cross-reference data is damaged"));
    case incrementalupdate::Outcome::Damaged:
        return fail(QStringLiteral("Cannot add a signature: the signed PDF is damaged (%1)").arg(revision.detail));
    case incrementalupdate::Outcome::Unreadable:
        return fail(QStringLiteral("QPDFWriter failed: %1").arg(revision.detail));
    }
    if (m_input.size() + revision.bytes.size() >= kMaxSignableSize)
        return fail(QStringLiteral("PDF too large to sign (2 GiB or more)"));
    // The input's bytes stay as they are; only what follows them is searched and signed into.
    image = m_input + revision.bytes;
    *searchFrom = m_input.size();
    return true;
}
