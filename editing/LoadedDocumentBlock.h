#pragma once

#include <QFile>

#include "LoadedDocument.h"

// The block PDFium's read callback receives as its parameter. Its address must not
// change while the document is open, which the holder's unique_ptr guarantees.
struct LoadedDocument::FileAccessBlock
{
    explicit FileAccessBlock(const QString& path) : file(path) {}

    QFile file;
    // The whole file, when it is small enough to be read at once: PDFium then reads its
    // blocks from memory, not with a seek and a read (two system calls) for each.
    QByteArray bytes;
    FPDF_FILEACCESS access{};
};
