#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <ctime>
#include <atomic>
#include <memory>

#include "FileIdentity.h"
#include "PdfiumApi.h"

// One opened PDF file: the PDFium document handle, its path, page count and page sizes
// in points. Owned by its tab and shared by plain pointer with the renderer, the views,
// search, the side panel and the editing code.
//
// The file is read by PDFium through pread() on a descriptor kept open for the
// document's life, not through a shared mapping: another program truncating or
// rewriting the file while it is open (a LaTeX rebuild does) then makes a read fail
// inside PDFium instead of killing the process with SIGBUS.
//
// Callers hold pdfiumMutex() for every PDFium call they make with handle(). A document
// is closed or reopened only while nothing else uses its handle.
class PdfDocument
{
private:
    // The file PDFium reads the document through. On the heap: PDFium keeps its address
    // until the document closes, also when a reopened document takes the place of another.
    struct FileSource {
        FPDF_FILEACCESS access{};
        int fd = -1;
        QAtomicInt readFailed{0};   // set by readBlock on the thread holding the PDFium mutex
        // fd is the document's own copy (keepOwnCopy), which nothing else writes. Set
        // under the PDFium mutex; read on the GUI thread or under that mutex.
        std::atomic<bool> ownCopy{false};
        bool inMemory = false;   // that copy lives in memory (GUI thread, with ownCopy)
        ~FileSource();
    };

public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // A file opened apart from any document, on a pool thread, to take the place of a
    // document's file in one step that makes no PDFium call (exchange()). Destroying one
    // that holds a file closes it under the PDFium mutex, so a file a document gave back
    // is destroyed where waiting for that mutex does no harm. Holds a library reference
    // of its own: it may outlive the document it came from.
    class OpenedFile
    {
    public:
        OpenedFile();
        ~OpenedFile();
        OpenedFile(const OpenedFile&) = delete;
        OpenedFile& operator=(const OpenedFile&) = delete;

        bool isOpen() const { return handle != nullptr; }
        // Why the open failed (FPDF_ERR_*); FPDF_ERR_SUCCESS when it held.
        unsigned long error() const { return lastError; }
        QString path() const { return filePath; }
        int pageCount() const { return pages; }
        // As PdfDocument::fingerprint() and fileSize() would give them once taken in.
        quint64 diskFingerprint() const { return fingerprint; }
        qint64 diskSize() const { return fileSize; }
        // Moves the file held into a new object of its own, leaving this one empty: the
        // file is then closed where that object is destroyed, whoever else holds this one.
        std::unique_ptr<OpenedFile> takeFile();

    private:
        friend class PdfDocument;
        void closeFile();

        FPDF_DOCUMENT handle = nullptr;
        QString filePath;
        int pages = 0;
        QVector<QSizeF> pageSizes;
        bool holdsSignature = false;
        std::unique_ptr<FileSource> source;   // null when PDFium reads the file by its path
        unsigned long fileLength = 0;
        timespec fileModified{};
        quint64 fingerprint = 0;
        qint64 fileSize = 0;
        FileIdentity identity;
        unsigned long lastError = 0;
    };

    // Opens path apart from this or any document: the whole of an open (the file, its
    // page sizes, its signatures) with no document's state touched. Any thread; never null.
    static std::unique_ptr<OpenedFile> openApart(const QString& path, const QString& password = QString());
    // Takes opened's file in place of the file open now, without a PDFium call, and gives
    // back the file that was open in an object of its own (an empty one when none was);
    // opened is left empty. A file that did not open changes nothing: null, the document
    // stays as it was and lastError() says why. Like reopen(), only while nothing else
    // uses the handle.
    std::unique_ptr<OpenedFile> exchange(OpenedFile* opened);

    bool open(const QString& path, const QString& password = QString());
    // Opens path in place of the file open now, which is closed only once path has opened:
    // on failure the document stays open as it was (lastError() says why). Like open() and
    // close(), only while nothing else uses the handle.
    bool reopen(const QString& path);
    void close();

    // Why the last open() failed, as PDFium tells it (FPDF_ERR_FILE, _FORMAT, _PASSWORD,
    // _SECURITY, _UNKNOWN); FPDF_ERR_SUCCESS after a successful one.
    unsigned long lastError() const { return m_lastError; }

    // True once a read of the open file failed or came back short, or when the file's
    // size or modification time on disk no longer match those at the open: PDFium's
    // view of the document is then incomplete, and a copy written from it would be
    // damaged. Thread-safe.
    bool changedOnDisk() const;

    // Makes the document read its own copy of its file from now on (an unnamed file in
    // the temporary folder, or in memory when that folder cannot take it; gone with
    // the document), so that a program rewriting the file in place cannot take away the
    // bytes the document still needs: edits made in memory can then still be written
    // whole, under another name if the user likes. True when the document reads such a
    // copy; false when it cannot (read by path, closed, the file changed already, no room
    // for the copy anywhere), and it goes on reading its file: *why (when given) then says
    // why, in the reader's words. GUI thread, while nothing else opens or closes the
    // document; takes the PDFium mutex for the swap.
    bool keepOwnCopy(QString* why = nullptr);
    // keepOwnCopy() in two steps, so that the GUI thread neither copies a large file nor
    // waits for the PDFium mutex: the copy made on a pool thread (copyForOwnUse(); its
    // descriptor -1, with why saying why, when none could be made), then taken in
    // (takeOwnCopy(), which takes the descriptor over and returns whether the document
    // now reads its own copy: false, with *why, when the file changed meanwhile). Both
    // only while nothing opens, reopens or closes the document; takeOwnCopy() with the
    // PDFium mutex held by the caller.
    struct OwnCopy {
        int fd = -1;
        bool inMemory = false;
        QString why;
    };
    OwnCopy copyForOwnUse() const;
    bool takeOwnCopy(OwnCopy copy, QString* why = nullptr);
    // Whether the document reads its own copy of its file.
    bool readsOwnCopy() const { return m_source && m_source->ownCopy.load(); }
    // The document's own copy is held in memory: the temporary folder could not take it.
    bool ownCopyInMemory() const { return m_source && m_source->inMemory; }

    FPDF_DOCUMENT handle() const { return m_handle; }
    QString path() const { return m_path; }
    int pageCount() const { return m_pageCount; }
    // Whether the open file holds a signature (a signature field with a value), read when
    // it was opened: an edit through PDFium does not make or remove one.
    bool holdsSignature() const { return m_holdsSignature; }
    // Differs after every successful open from any earlier value of any document in the
    // process (0 before the first): tells a view that holds page images whether the file
    // behind this object was reopened since it bound to it.
    quint64 openSerial() const { return m_openSerial; }

    // The disk-cache fingerprint and the size of the file as this document reads it,
    // taken at open from the descriptor PDFium reads through: a file renamed over the
    // path afterwards does not change them. 0 and 0 when closed.
    quint64 fingerprint() const { return m_fingerprint; }
    qint64 fileSize() const { return m_fileSize; }
    // True once a read of the file failed or came back short since the open (the file
    // was truncated under us): pages rendered from then on may be blank or incomplete.
    // Any thread.
    bool readFailed() const { return m_source && m_source->readFailed.loadAcquire() != 0; }
    // True while the path still names the file opened, unchanged in size and time, and
    // no read failed: only then is a rendered page the page of the file the disk cache
    // is keyed by. Costs two stat calls.
    bool fileUnchanged() const;
    // True once a read failed, or when the path no longer names the file opened as it
    // was (rewritten in place, replaced by another file, removed). False while closed.
    // Costs up to two stat calls; any thread.
    bool fileChangedSinceOpen() const;

    QSizeF pageSize(int pageIndex) const;
    void updatePageSize(int pageIndex, double width, double height);

    // True when some page has no text characters. Takes the PDFium mutex per page.
    bool hasPageWithoutText() const;

private:
    // Opens path into *opened; the PDFium error on failure.
    static unsigned long load(const QString& path, const QString& password, OpenedFile* opened);
    static void readPageSizes(OpenedFile* opened);   // PDFium mutex held
    static void readSignatures(OpenedFile* opened);  // PDFium mutex held
    // Exchanges the open file with opened's; no PDFium call.
    void swapFile(OpenedFile* opened);
    static int readBlock(void* param, unsigned long position, unsigned char* buffer,
                         unsigned long size);

    FPDF_DOCUMENT m_handle = nullptr;
    QString m_path;
    int m_pageCount = 0;                 // changed by open(), reopen(), exchange() and close()
    bool m_holdsSignature = false;       // likewise
    quint64 m_openSerial = 0;            // changed only by open(), reopen() and exchange()
    unsigned long m_lastError = 0;       // changed only by open(), reopen() and exchange()
    QVector<QSizeF> m_pageSizes;         // guarded by m_sizeMutex
    mutable QMutex m_sizeMutex;
    std::unique_ptr<FileSource> m_source;   // open for as long as m_handle reads through it
    unsigned long m_fileLength = 0;
    timespec m_fileModified{};           // st_mtim at the open
    quint64 m_fingerprint = 0;           // changed by open(), reopen(), exchange() and close()
    qint64 m_fileSize = 0;
    FileIdentity m_identity;             // of the file when opened
};
