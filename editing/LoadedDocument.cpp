/*
 * Holds one open PDFium document with the block it is read through, and passes both on by move, so
 * that one holder closes them.
 */
#include "LoadedDocument.h"

#include <QFile>

#include "LoadedDocumentBlock.h"

LoadedDocument::LoadedDocument() = default;

LoadedDocument::~LoadedDocument()
{
    close();
}

LoadedDocument::LoadedDocument(LoadedDocument&& other) noexcept
    : m_document(other.m_document), m_block(std::move(other.m_block))
{
    // The raw handle is only copied above; left set here, it would be closed twice.
    other.m_document = nullptr;
}

LoadedDocument& LoadedDocument::operator=(LoadedDocument&& other) noexcept
{
    if (this != &other) {
        close();
        m_document = other.m_document;
        m_block = std::move(other.m_block);
        other.m_document = nullptr;
    }
    return *this;
}

void LoadedDocument::close()
{
    // The document first: PDFium may still read from the file while it closes.
    if (m_document) {
        FPDF_CloseDocument(m_document);
        m_document = nullptr;
    }
    m_block.reset();
}

QByteArray LoadedDocument::bytes() const
{
    return m_block ? m_block->bytes : QByteArray();
}
