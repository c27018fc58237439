#include "AnnotationManager.h"

#include <QSaveFile>

#include "PdfiumLibrary.h"

namespace {

// PDFium hands the writer record back to the block callback; the output rides along.
struct SaveWriter : FPDF_FILEWRITE {
    QSaveFile* output = nullptr;
    // PDFium does not fail the save when the block that flushes its last buffer cannot
    // be written, and QSaveFile does not notice a write cut short: remember it here.
    bool failed = false;
};

}  // namespace

int AnnotationManager::writeBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size)
{
    // Runs inside FPDF_SaveAsCopy, on the saving thread, with the PDFium mutex held.
    auto* self = static_cast<SaveWriter*>(writer);
    const qint64 wanted = static_cast<qint64>(size);
    if (self->failed || self->output->write(static_cast<const char*>(data), wanted) != wanted) {
        self->failed = true;
        return 0;
    }
    return 1;
}

bool AnnotationManager::save()
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc) {
        setLastError("FPDF_SaveAsCopy failed");
        return false;
    }

    // The temporary file lives in the target's folder so that the rename into place is
    // atomic; the target, which an open document may still read, is never truncated. No
    // direct-write fallback for folders we cannot create files in, for the same reason.
    QSaveFile out(m_filePath);
    out.setDirectWriteFallback(false);
    // Unbuffered: PDFium already writes in large blocks, and a failed write must fail the
    // block that caused it.
    if (m_filePath.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_lastError = QStringLiteral("Cannot open file for writing: ") + m_filePath;
        return false;
    }

    SaveWriter writer;
    writer.version = 1;
    writer.WriteBlock = &AnnotationManager::writeBlock;
    writer.output = &out;
    bool written = false;
    {
        PdfiumLocker lock;
        written = FPDF_SaveAsCopy(doc, &writer, FPDF_NO_INCREMENTAL);
    }
    if (!written || writer.failed) {
        out.cancelWriting();
        setLastError("FPDF_SaveAsCopy failed");
        return false;
    }
    if (!out.commit()) {
        m_lastError = QStringLiteral("Cannot replace file: ") + m_filePath + QStringLiteral(" (") +
                      out.errorString() + QLatin1Char(')');
        return false;
    }
    return true;
}
