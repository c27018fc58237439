#include "PdfEditor.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <cstring>

#include "LoadedDocumentBlock.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "UnusedFiles.h"
#include "XrefGapFiller.h"

namespace {

// Files up to this size are read into memory when opened.
constexpr qint64 kWholeFileBytes = qint64(32) << 20;

// PDFium's write record followed by the file it writes to; writeBlock casts back to it.
struct SaveFileWriter : FPDF_FILEWRITE
{
    QIODevice* file = nullptr;
    XrefGapFiller gaps;
    // PDFium drops the result of its last block (the flush of its own buffer at the
    // end), so a failed write is also remembered here.
    bool failed = false;
};

}  // namespace

PdfEditor::PdfEditor(QObject* parent) : QObject(parent)
{
    acquirePdfium();
}

PdfEditor::~PdfEditor()
{
    releasePdfium();
}

void PdfEditor::fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    if (QThread::currentThread() == thread())
        m_lastError = text;
}

LoadedDocument PdfEditor::openInput(PdfiumLocker& /*lock*/, const QString& path, QString* error)
{
    QString text;
    LoadedDocument loaded = loadDocument(path, &text);
    if (!loaded)
        fail(error, text);
    return loaded;
}

QString PdfEditor::producerOf(FPDF_DOCUMENT document)
{
    return pdfium::readUtf16([document](char* buffer, unsigned long size) {
        return FPDF_GetMetaText(document, "Producer", buffer, size);
    });
}

LoadedDocument PdfEditor::loadDocument(const QString& path, QString* error)
{
    LoadedDocument loaded;
    loaded.m_block = std::make_unique<LoadedDocument::FileAccessBlock>(path);
    LoadedDocument::FileAccessBlock* block = loaded.m_block.get();
    if (!block->file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open file: %1").arg(path);
        loaded.m_block.reset();
        return loaded;
    }
    block->access.m_FileLen = static_cast<unsigned long>(block->file.size());
    if (block->file.size() <= kWholeFileBytes) {
        block->bytes = block->file.readAll();
        if (block->bytes.size() != block->file.size())
            block->bytes.clear();   // read from the file, block by block
    }
    block->access.m_GetBlock = &PdfEditor::fileGetBlock;
    block->access.m_Param = block;

    loaded.m_document = FPDF_LoadCustomDocument(&block->access, nullptr);
    if (loaded.m_document)
        return loaded;

    const unsigned long code = FPDF_GetLastError();
    if (error) {
        if (code == FPDF_ERR_PASSWORD)
            *error = QStringLiteral("File có mật khẩu, chưa hỗ trợ: %1").arg(QFileInfo(path).fileName());
        else
            *error = QStringLiteral("Failed to load PDF: %1 (error %2)").arg(path).arg(code);
    }
    loaded.m_block.reset();
    return loaded;
}

int PdfEditor::fileGetBlock(void* param, unsigned long position, unsigned char* buffer,
                            unsigned long size)
{
    auto* block = static_cast<LoadedDocument::FileAccessBlock*>(param);
    if (!block->bytes.isEmpty()) {
        if (position > static_cast<unsigned long>(block->bytes.size()) ||
            size > static_cast<unsigned long>(block->bytes.size()) - position)
            return 0;
        std::memcpy(buffer, block->bytes.constData() + position, size);
        return 1;
    }
    // A failed seek would hand PDFium bytes from the wrong place as if they were right.
    if (!block->file.seek(static_cast<qint64>(position)))
        return 0;
    const qint64 read = block->file.read(reinterpret_cast<char*>(buffer), static_cast<qint64>(size));
    return read == static_cast<qint64>(size) ? 1 : 0;
}

bool PdfEditor::saveDocument(FPDF_DOCUMENT document, const QString& path, QString* error)
{
    QSaveFile file(path);
    // Unbuffered: a write error (a full disk) must reach writeBlock, and so PDFium, at
    // once. A buffered tail that fails to flush inside commit() goes unreported there and
    // would leave a truncated file in place. PDFium buffers its output itself.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot write: %1").arg(path);
        return false;
    }
    if (!writeDocument(document, file)) {
        if (error)
            *error = QStringLiteral("Failed to save PDF");
        file.cancelWriting();
        return false;
    }
    // An output held in use (a working copy) is locked before it takes the name.
    if (!unusedfiles::keepHoldAcrossReplace(path, int(file.handle())) || !file.commit()) {
        if (error)
            *error = QStringLiteral("Failed to commit save file");
        file.cancelWriting();
        return false;
    }
    return true;
}

bool PdfEditor::writeDocument(FPDF_DOCUMENT document, QIODevice& file)
{
    SaveFileWriter writer;
    writer.version = 1;
    writer.WriteBlock = &PdfEditor::writeBlock;
    writer.file = &file;
    // The table PDFium writes leaves out the unused numbers between used ones, which
    // some readers do not take: it is written again without gaps.
    return FPDF_SaveAsCopy(document, &writer, FPDF_NO_INCREMENTAL) && !writer.failed && writer.gaps.mend(file);
}

int PdfEditor::writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size)
{
    auto* writer = static_cast<SaveFileWriter*>(self);
    const qint64 written = writer->file->write(static_cast<const char*>(data), static_cast<qint64>(size));
    if (written != static_cast<qint64>(size)) {
        writer->failed = true;
        return 0;
    }
    writer->gaps.written(static_cast<const char*>(data), written);
    return 1;
}
