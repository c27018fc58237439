#include "AnnotationManager.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "PdfiumLibrary.h"
#include "XrefGapFiller.h"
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
    const std::function<void(qint64)>* progress = nullptr;
    qint64 handedOver = 0;
    XrefGapFiller gaps;   // of what reaches the file
};

// How many bytes at the start of what PDFium wrote are the file the document was read
// from: PDFium's incremental save copies them first. -1 when the file is not there as it
// was read (then the update cannot be told apart from it).
qint64 previousRevisionSize(const QByteArray& written, const QString& sourcePath)
{
    QFile source(sourcePath);
    if (sourcePath.isEmpty() || !source.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = source.size();
    if (size <= 0 || size > written.size())
        return -1;
    uchar* bytes = source.map(0, size);
    if (!bytes)
        return -1;
    const bool same = std::memcmp(bytes, written.constData(), size_t(size)) == 0;
    source.unmap(bytes);
    return same ? size : -1;
}

}  // namespace

int AnnotationManager::writeBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size)
{
    // Runs inside FPDF_SaveAsCopy, on the saving thread, with the PDFium mutex held. No
    // exception may leave it: PDFium's frames lie between here and the caller.
    auto* self = static_cast<SaveWriter*>(writer);
    if (self->failed)
        return 0;
    if (self->progress && *self->progress) {
        self->handedOver += static_cast<qint64>(size);
        (*self->progress)(self->handedOver);
    }
    if (self->memory) {
        try {
            self->memory->append(static_cast<const char*>(data), qsizetype(size));
        } catch (const std::bad_alloc&) {
            self->errorNumber = ENOMEM;
            self->failed = true;
            return 0;
        }
        return 1;
    }
    // A write cut short (at a file-size limit, on a filling disk) is tried on from where it
    // stopped: the next write then fails with the system's reason.
    const char* bytes = static_cast<const char*>(data);
    self->gaps.written(bytes, static_cast<qint64>(size));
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

DocumentWrite AnnotationManager::documentWrite(const QString& path, bool keepRevisions)
{
    DocumentWrite write;
    write.document = m_document.load();
    write.path = path;
    write.keepRevisions = keepRevisions;
    // Over kept revisions the tidy's mends are appended rather than rewritten.
    write.tidy = m_tidyOnSave;
    write.sourcePath = m_sourcePath;
    // The text boxes' font subsets become one just before the write, on the writing
    // thread: the window waits for the write without editing meanwhile.
    write.beforeWrite = [this](FPDF_DOCUMENT document) { return m_noteFont.unify(document); };
    write.pagesRedrawn = [this](const QList<int>& pages) { emit pagesRedrawn(pages); };
    return write;
}

bool AnnotationManager::save(bool keepRevisions)
{
    return writeDocument(documentWrite(m_filePath, keepRevisions), &m_lastError);
}

bool AnnotationManager::writeDocument(const DocumentWrite& request, QString* error)
{
    if (!request.document) {
        *error = QStringLiteral("FPDF_SaveAsCopy failed");
        return false;
    }

    // The temporary file lives in the target's folder so that the rename into place is
    // atomic; the target, which an open document may still read, is never truncated. No
    // direct-write fallback for folders we cannot create files in, for the same reason.
    const QString& path = request.path;
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    // Unbuffered: PDFium already writes in large blocks, and a failed write must fail the
    // block that caused it.
    if (path.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Cannot open file for writing: ") + path;
        return false;
    }

    SaveWriter writer;
    writer.version = 1;
    writer.WriteBlock = &AnnotationManager::writeBlock;
    writer.output = &out;
    writer.progress = &request.progress;
    QByteArray gathered;
    // Kept revisions: PDFium's update is gathered to be cut down to what changed.
    if (request.tidy || request.keepRevisions)
        writer.memory = &gathered;
    bool written = false;
    QList<int> redrawn;
    {
        PdfiumLocker lock;
        if (request.beforeWrite)
            redrawn = request.beforeWrite(request.document);
        written = FPDF_SaveAsCopy(request.document, &writer,
                                  request.keepRevisions ? FPDF_INCREMENTAL : FPDF_NO_INCREMENTAL);
    }
    if (!redrawn.isEmpty() && request.pagesRedrawn)
        request.pagesRedrawn(redrawn);
    const auto stepStarted = [&request](DocumentWrite::Step step) {
        if (request.stepStarted)
            request.stepStarted(step);
    };
    if (written && writer.memory) {
        // Without the tidy the file is still whole, only larger: it is written either way.
        // The tidy renumbers and rewrites the whole file, so kept revisions, whose
        // signatures cover the earlier bytes as they are, get its mends appended instead:
        // in the one update that holds only what changed, or after PDFium's own update
        // where that cannot be made.
        stepStarted(DocumentWrite::Step::Tidying);
        if (request.keepRevisions) {
            const qint64 previous = previousRevisionSize(gathered, request.sourcePath);
            if (!savedfiletidy::keepChangesOnly(&gathered, previous, request.tidy) && request.tidy)
                savedfiletidy::appendMended(&gathered, request.sourcePath);
        } else
            savedfiletidy::apply(&gathered, request.sourcePath);
        writer.memory = nullptr;
        writer.progress = nullptr;
        stepStarted(DocumentWrite::Step::WritingTidied);
        // In slices, so that the window can tell how far the write is.
        constexpr qsizetype kSlice = qsizetype(4) << 20;
        const qsizetype total = gathered.size();
        for (qsizetype done = 0; done < total && !writer.failed;) {
            const qsizetype n = std::min(kSlice, total - done);
            writer.failed = !writeBlock(&writer, gathered.constData() + done, static_cast<unsigned long>(n));
            done += n;
            if (request.tidiedProgress)
                request.tidiedProgress(done, total);
        }
    }
    // The whole file held for the tidy goes before the commit, not with the function.
    gathered = QByteArray();
    // The table PDFium writes for a whole file leaves out the unused numbers between used
    // ones, which some readers do not take: it is written again without gaps. (An update
    // of kept revisions has none to fill, and a tidied file none left.)
    if (written && !writer.failed && !writer.gaps.mend(out)) {
        writer.failed = true;
        writer.errorNumber = errno != 0 ? errno : EIO;
    }
    if (writer.failed) {
        // The system's reason (a full disk, a file-size limit), read before the cancel.
        *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + qt_error_string(writer.errorNumber);
        out.cancelWriting();
        return false;
    }
    if (!written) {
        out.cancelWriting();
        *error = QStringLiteral("FPDF_SaveAsCopy failed");
        return false;
    }
    // A working copy held in use stays held: its new file is locked before it takes the
    // name, or another instance's cleanup could remove it as a leftover right then.
    if (!unusedfiles::keepHoldAcrossReplace(path, int(out.handle()))) {
        *error = QStringLiteral("Cannot hold ") + path + QStringLiteral(" in use");
        out.cancelWriting();
        return false;
    }
    // The commit flushes the file to disk, which takes as long as the disk needs.
    stepStarted(DocumentWrite::Step::Syncing);
    if (!out.commit()) {
        *error = QStringLiteral("Cannot replace file: ") + path + QStringLiteral(" (") + out.errorString() +
                 QLatin1Char(')');
        return false;
    }
    return true;
}
