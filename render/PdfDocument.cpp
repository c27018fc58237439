#include "PdfDocument.h"

#include <QDebug>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TileCacheFile.h"

namespace {
// Source of PdfDocument::openSerial(); opens may run on pool threads.
std::atomic<quint64> g_openSerial{0};
}  // namespace

PdfDocument::PdfDocument()
{
    acquirePdfium();
}

PdfDocument::~PdfDocument()
{
    close();
    releasePdfium();
}

int PdfDocument::readBlock(void* param, unsigned long position, unsigned char* buffer,
                           unsigned long size)
{
    // Called by PDFium on whatever thread holds the PDFium mutex.
    auto* self = static_cast<PdfDocument*>(param);
    if (self->m_fileDescriptor < 0) {
        self->m_readFailed.storeRelease(1);
        return 0;
    }
    unsigned long done = 0;
    while (done < size) {
        const ssize_t n = ::pread(self->m_fileDescriptor, buffer + done, size - done,
                                  static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A failed or short read: the file shrank under us. PDFium reports the error
            // to its caller; the flag keeps saves from writing what it could not read.
            self->m_readFailed.storeRelease(1);
            return 0;
        }
        done += static_cast<unsigned long>(n);
    }
    return 1;
}

bool PdfDocument::open(const QString& path, const QString& password)
{
    close();

    const QByteArray passwordUtf8 = password.toUtf8();
    const char* pw = password.isEmpty() ? nullptr : passwordUtf8.constData();

    // Descriptor route.
    const QByteArray localPath = QFile::encodeName(path);
    int fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && S_ISREG(st.st_mode)) {
            m_fileDescriptor = fd;
            m_fileLength = static_cast<unsigned long>(st.st_size);
            m_identity = FileIdentity::of(st);
            m_fileSize = st.st_size;
            m_fingerprint = TileCacheFile::fingerprint(fd, st.st_size);
            m_fileModified = st.st_mtim;
            m_readFailed.storeRelease(0);
            m_fileAccess = FPDF_FILEACCESS{};
            m_fileAccess.m_FileLen = m_fileLength;
            m_fileAccess.m_GetBlock = &PdfDocument::readBlock;
            m_fileAccess.m_Param = this;
            PdfiumLocker lock;
            m_handle = FPDF_LoadCustomDocument(&m_fileAccess, pw);
            if (m_handle) {
                m_lastError = FPDF_ERR_SUCCESS;
                readPageSizes();
                m_path = path;
                m_openSerial = ++g_openSerial;
                return true;
            }
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    if (m_fileDescriptor >= 0) {
        ::close(m_fileDescriptor);
        m_fileDescriptor = -1;
        m_fileLength = 0;
    }

    // Path route: PDFium reads the file itself, so what it reads is only known to be
    // the file examined here while fileUnchanged() holds.
    m_identity = FileIdentity::ofPath(path);
    m_fileSize = m_identity.valid() ? m_identity.size : 0;
    m_fingerprint = TileCacheFile::fingerprint(path);
    m_readFailed.storeRelease(0);
    PdfiumLocker lock;
    m_handle = FPDF_LoadDocument(path.toUtf8().constData(), pw);
    if (!m_handle) {
        m_lastError = FPDF_GetLastError();
        return false;
    }
    m_lastError = FPDF_ERR_SUCCESS;
    readPageSizes();
    m_path = path;
    m_openSerial = ++g_openSerial;
    return true;
}

bool PdfDocument::changedOnDisk() const
{
    if (readFailed())
        return true;
    if (m_fileDescriptor < 0)
        return false;   // read by PDFium through the path, or closed: nothing to compare
    struct stat st {};
    if (::fstat(m_fileDescriptor, &st) != 0)
        return true;
    return static_cast<unsigned long>(st.st_size) != m_fileLength ||
           st.st_mtim.tv_sec != m_fileModified.tv_sec || st.st_mtim.tv_nsec != m_fileModified.tv_nsec;
}

void PdfDocument::readPageSizes()
{
    m_pageCount = FPDF_GetPageCount(m_handle);
    if (m_pageCount < 0)
        m_pageCount = 0;
    QVector<QSizeF> sizes(m_pageCount, QSizeF(-1, -1));
    for (int i = 0; i < m_pageCount; ++i) {
        double w = 0, h = 0;
        FPDF_GetPageSizeByIndex(m_handle, i, &w, &h);
        sizes[i] = QSizeF(w, h);
    }
    QMutexLocker sizeLock(&m_sizeMutex);
    m_pageSizes = std::move(sizes);
}

void PdfDocument::close()
{
    PdfiumLocker lock;
    if (m_handle) {
        FPDF_CloseDocument(m_handle);
        m_handle = nullptr;
        m_path.clear();
        m_pageCount = 0;
        QMutexLocker sizeLock(&m_sizeMutex);
        m_pageSizes.clear();
    }
    // After the document: PDFium reads through the descriptor until then.
    if (m_fileDescriptor >= 0) {
        ::close(m_fileDescriptor);
        m_fileDescriptor = -1;
    }
    m_fileLength = 0;
    m_fingerprint = 0;
    m_fileSize = 0;
    m_identity = {};
}

bool PdfDocument::fileUnchanged() const
{
    if (readFailed() || !m_identity.valid() || m_path.isEmpty())
        return false;
    if (m_fileDescriptor >= 0 && FileIdentity::ofDescriptor(m_fileDescriptor) != m_identity)
        return false;   // truncated or rewritten in place
    return FileIdentity::ofPath(m_path) == m_identity;   // replaced or removed
}

bool PdfDocument::fileChangedSinceOpen() const
{
    if (!m_handle)
        return false;
    return readFailed() || (m_identity.valid() && !fileUnchanged());
}

QSizeF PdfDocument::pageSize(int pageIndex) const
{
    QMutexLocker sizeLock(&m_sizeMutex);
    if (pageIndex < 0 || pageIndex >= m_pageSizes.size()) {
        qDebug() << "[PdfDoc] pageSize(" << pageIndex << ") OUT OF RANGE, total="
                 << m_pageSizes.size();
        return QSizeF(-1, -1);
    }
    qDebug() << "[PdfDoc] pageSize(" << pageIndex << ") =" << m_pageSizes[pageIndex];
    return m_pageSizes[pageIndex];
}

void PdfDocument::updatePageSize(int pageIndex, double width, double height)
{
    QMutexLocker sizeLock(&m_sizeMutex);
    if (pageIndex < 0 || pageIndex >= m_pageSizes.size() || !(width > 0) || !(height > 0))
        return;
    m_pageSizes[pageIndex] = QSizeF(width, height);
}

bool PdfDocument::hasPageWithoutText() const
{
    for (int i = 0; i < m_pageCount; ++i) {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(m_handle, i));
        if (!page)
            continue;
        pdfium::ScopedTextPage text(FPDFText_LoadPage(page.get()));
        if (text && FPDFText_CountChars(text.get()) == 0)
            return true;
    }
    return false;
}
