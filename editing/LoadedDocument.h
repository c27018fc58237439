#pragma once

#include <QByteArray>

#include <memory>

#include "PdfiumApi.h"

class QFile;

// A PDF file opened by PdfEditor::loadDocument: the PDFium document and the file PDFium
// reads it from, block by block, for as long as the document is open. Move-only.
//
// PDFium mutex held: close() and the destructor call PDFium, so a holder that still has
// a document must be closed or destroyed while the caller holds the mutex.
class LoadedDocument
{
public:
    // The opened file followed by PDFium's access record, whose m_Param points back to
    // this block so the read callback reaches the file.
    struct FileAccessBlock;

    LoadedDocument();
    ~LoadedDocument();
    LoadedDocument(LoadedDocument&& other) noexcept;
    LoadedDocument& operator=(LoadedDocument&& other) noexcept;
    LoadedDocument(const LoadedDocument&) = delete;
    LoadedDocument& operator=(const LoadedDocument&) = delete;

    FPDF_DOCUMENT document() const { return m_document; }
    // The file's content when it was read into memory whole (small files are), else
    // empty: whoever reads the same file again may share it.
    QByteArray bytes() const;
    explicit operator bool() const { return m_document != nullptr; }

    // Closes the document first, then the file; both are null afterwards, so a second
    // close does nothing.
    void close();

private:
    friend class PdfEditor;

    FPDF_DOCUMENT m_document = nullptr;
    std::unique_ptr<FileAccessBlock> m_block;
};
