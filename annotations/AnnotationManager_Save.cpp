#include "AnnotationManager.h"

#include <QSaveFile>

#include <cerrno>

#include "PdfiumLibrary.h"
#include "SavedFileTidy.h"
#include "UnusedFiles.h"

namespace {

// PDFium hands the writer record back to the block callback; the output rides along.
struct SaveWriter : FPDF_FILEWRITE {
    QSaveFile* output = nullptr;
    QByteArray* memory = nullptr;   // when set, the bytes are gathered here instead
    // PDFium does not fail the save when the block that flushes its last buffer cannot
    // be written, and QSaveFile does not notice a write cut short: remember it here.
    bool failed = false;
    int errorNumber = 0;   // errno of the write that failed, for the user's message
};

}  // namespace

int AnnotationManager::writeBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size)
{
    // Runs inside FPDF_SaveAsCopy, on the saving thread, with the PDFium mutex held.
    auto* self = static_cast<SaveWriter*>(writer);
    if (self->failed)
        return 0;
    if (self->memory) {
        self->memory->append(static_cast<const char*>(data), qsizetype(size));
        return 1;
    }
    // A write cut short (at a file-size limit, on a filling disk) is tried on from where it
    // stopped: the next write then fails with the system's reason.
    const char* bytes = static_cast<const char*>(data);
    qint64 left = static_cast<qint64>(size);
    while (left > 0) {
        errno = 0;
        const qint64 n = self->output->write(bytes, left);
        if (n <= 0) {
            self->errorNumber = errno != 0 ? errno : EIO;
            self->failed = true;
            return 0;
        }
        bytes += n;
        left -= n;
    }
    return 1;
}

bool AnnotationManager::save(bool keepRevisions)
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
    QByteArray gathered;
    // The tidy renumbers and rewrites the whole file: never over kept revisions, whose
    // signatures cover the earlier bytes as they are.
    if (m_tidyOnSave && !keepRevisions)
        writer.memory = &gathered;
    bool written = false;
    QList<int> redrawn;
    {
        PdfiumLocker lock;
        redrawn = m_noteFont.unify(doc);
        written = FPDF_SaveAsCopy(doc, &writer, keepRevisions ? FPDF_INCREMENTAL : FPDF_NO_INCREMENTAL);
    }
    if (!redrawn.isEmpty())
        emit pagesRedrawn(redrawn);
    if (written && writer.memory) {
        // Without the tidy the file is still whole, only larger: it is written either way.
        savedfiletidy::apply(&gathered, m_sourcePath);
        writer.memory = nullptr;
        writer.failed = !writeBlock(&writer, gathered.constData(), static_cast<unsigned long>(gathered.size()));
    }
    if (writer.failed) {
        // The system's reason (a full disk, a file-size limit), read before the cancel.
        m_lastError = QStringLiteral("Cannot write ") + m_filePath + QStringLiteral(": ") +
                      qt_error_string(writer.errorNumber);
        out.cancelWriting();
        return false;
    }
    if (!written) {
        out.cancelWriting();
        setLastError("FPDF_SaveAsCopy failed");
        return false;
    }
    // A working copy held in use stays held: its new file is locked before it takes the
    // name, or another instance's cleanup could remove it as a leftover right then.
    if (!unusedfiles::keepHoldAcrossReplace(m_filePath, int(out.handle()))) {
        m_lastError = QStringLiteral("Cannot hold ") + m_filePath + QStringLiteral(" in use");
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        m_lastError = QStringLiteral("Cannot replace file: ") + m_filePath + QStringLiteral(" (") +
                      out.errorString() + QLatin1Char(')');
        return false;
    }
    return true;
}
