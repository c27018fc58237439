#include "PdfDocument.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

PdfDocument::FileSource::~FileSource()
{
    if (fd >= 0)
        ::close(fd);
}

int PdfDocument::readBlock(void* param, unsigned long position, unsigned char* buffer,
                           unsigned long size)
{
    // Called by PDFium on whatever thread holds the PDFium mutex.
    auto* source = static_cast<FileSource*>(param);
    unsigned long done = 0;
    while (done < size) {
        const ssize_t n = ::pread(source->fd, buffer + done, size - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A failed or short read: the file shrank under us. PDFium reports the error
            // to its caller; the flag keeps saves from writing what it could not read.
            source->readFailed.storeRelease(1);
            return 0;
        }
        done += static_cast<unsigned long>(n);
    }
    return 1;
}

PdfDocument::OpenedFile::OpenedFile()
{
    acquirePdfium();
}

PdfDocument::OpenedFile::~OpenedFile()
{
    closeFile();
    releasePdfium();
}

void PdfDocument::OpenedFile::closeFile()
{
    if (handle) {
        PdfiumLocker lock;
        FPDF_CloseDocument(handle);
        handle = nullptr;
    }
    // After the document: PDFium reads through the descriptor until then.
    source.reset();
}

unsigned long PdfDocument::load(const QString& path, const QString& password, OpenedFile* opened)
{
    const QByteArray passwordUtf8 = password.toUtf8();
    const char* pw = password.isEmpty() ? nullptr : passwordUtf8.constData();

    // Descriptor route.
    const QByteArray localPath = QFile::encodeName(path);
    const int fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        auto source = std::make_unique<FileSource>();
        source->fd = fd;
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && S_ISREG(st.st_mode)) {
            opened->fileLength = static_cast<unsigned long>(st.st_size);
            opened->identity = FileIdentity::of(st);
            opened->fileSize = st.st_size;
            opened->fingerprint = TileCacheFile::fingerprint(fd, st.st_size);
            opened->fileModified = st.st_mtim;
            source->access.m_FileLen = opened->fileLength;
            source->access.m_GetBlock = &PdfDocument::readBlock;
            source->access.m_Param = source.get();
            PdfiumLocker lock;
            opened->handle = FPDF_LoadCustomDocument(&source->access, pw);
            if (opened->handle) {
                opened->source = std::move(source);
                readPageSizes(opened);
                readSignatures(opened);
                opened->filePath = path;
                return FPDF_ERR_SUCCESS;
            }
        }
        // The descriptor goes with source.
    }

    // Path route: PDFium reads the file itself, so what it reads is only known to be
    // the file examined here while fileUnchanged() holds.
    opened->fileLength = 0;
    opened->fileModified = {};
    opened->identity = FileIdentity::ofPath(path);
    opened->fileSize = opened->identity.valid() ? opened->identity.size : 0;
    opened->fingerprint = TileCacheFile::fingerprint(path);
    PdfiumLocker lock;
    opened->handle = FPDF_LoadDocument(path.toUtf8().constData(), pw);
    if (!opened->handle)
        return FPDF_GetLastError();
    readPageSizes(opened);
    readSignatures(opened);
    opened->filePath = path;
    return FPDF_ERR_SUCCESS;
}

std::unique_ptr<PdfDocument::OpenedFile> PdfDocument::openApart(const QString& path, const QString& password)
{
    auto opened = std::make_unique<OpenedFile>();
    opened->lastError = load(path, password, opened.get());
    return opened;
}

bool PdfDocument::open(const QString& path, const QString& password)
{
    close();
    OpenedFile opened;
    m_lastError = load(path, password, &opened);
    if (m_lastError != FPDF_ERR_SUCCESS)
        return false;
    swapFile(&opened);
    return true;
}

bool PdfDocument::reopen(const QString& path)
{
    OpenedFile opened;
    const unsigned long error = load(path, QString(), &opened);
    if (error != FPDF_ERR_SUCCESS) {
        m_lastError = error;
        return false;
    }
    close();
    m_lastError = FPDF_ERR_SUCCESS;
    swapFile(&opened);
    return true;
}

std::unique_ptr<PdfDocument::OpenedFile> PdfDocument::exchange(OpenedFile* opened)
{
    if (!opened->isOpen()) {
        m_lastError = opened->error();
        return nullptr;
    }
    m_lastError = FPDF_ERR_SUCCESS;
    swapFile(opened);
    opened->lastError = FPDF_ERR_SUCCESS;
    return opened->takeFile();
}

std::unique_ptr<PdfDocument::OpenedFile> PdfDocument::OpenedFile::takeFile()
{
    auto taken = std::make_unique<OpenedFile>();
    std::swap(taken->handle, handle);
    std::swap(taken->filePath, filePath);
    std::swap(taken->pages, pages);
    std::swap(taken->pageSizes, pageSizes);
    std::swap(taken->holdsSignature, holdsSignature);
    std::swap(taken->source, source);
    std::swap(taken->fileLength, fileLength);
    std::swap(taken->fileModified, fileModified);
    std::swap(taken->fingerprint, fingerprint);
    std::swap(taken->fileSize, fileSize);
    std::swap(taken->identity, identity);
    std::swap(taken->lastError, lastError);
    return taken;
}

void PdfDocument::swapFile(OpenedFile* opened)
{
    std::swap(m_handle, opened->handle);
    std::swap(m_path, opened->filePath);
    std::swap(m_pageCount, opened->pages);
    std::swap(m_holdsSignature, opened->holdsSignature);
    std::swap(m_source, opened->source);
    std::swap(m_fileLength, opened->fileLength);
    std::swap(m_fileModified, opened->fileModified);
    std::swap(m_fingerprint, opened->fingerprint);
    std::swap(m_fileSize, opened->fileSize);
    std::swap(m_identity, opened->identity);
    m_openSerial = ++g_openSerial;
    QMutexLocker sizeLock(&m_sizeMutex);
    std::swap(m_pageSizes, opened->pageSizes);
}

bool PdfDocument::changedOnDisk() const
{
    if (readFailed())
        return true;
    if (!m_source || m_source->ownCopy.load())
        return false;   // read by PDFium through the path, closed, or its own copy: nothing to compare
    struct stat st {};
    if (::fstat(m_source->fd, &st) != 0)
        return true;
    return static_cast<unsigned long>(st.st_size) != m_fileLength ||
           st.st_mtim.tv_sec != m_fileModified.tv_sec || st.st_mtim.tv_nsec != m_fileModified.tv_nsec;
}

namespace {

// Copies length bytes of from into to, both from their start; false on any failure.
bool copyWhole(int from, int to, qint64 length)
{
    loff_t in = 0;
    loff_t out = 0;
    while (in < length) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(length - in), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            continue;
        if (n == 0)
            return false;   // the file is shorter than it was
        // No kernel copy between these file systems: read and write.
        char block[1 << 16];
        while (in < length) {
            const ssize_t r = ::pread(from, block, size_t(std::min<qint64>(sizeof block, length - in)), in);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = ::pwrite(to, block + done, size_t(r - done), out + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += w;
            }
            in += r;
            out += r;
        }
    }
    return true;
}

}  // namespace

namespace {

// A file copies of documents are written into that has no name: it goes with its last
// descriptor. In the folder when the file system makes such files; else a named one, whose
// name goes at once. -1 with errno set when neither could be made.
int unnamedFileIn(const QString& folder)
{
    const QByteArray local = QFile::encodeName(folder);
    const int fd = ::open(local.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    QByteArray name = local + "/velmora-copy-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

// Memory a copy may take when the temporary folder has none: a quarter of the machine's.
qint64 memoryForCopies()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / 4 : 0;
}

}  // namespace

bool PdfDocument::keepOwnCopy(QString* why)
{
    if (readsOwnCopy())
        return true;
    OwnCopy copy = copyForOwnUse();
    if (copy.fd < 0) {
        if (why)
            *why = copy.why;
        return false;
    }
    PdfiumLocker lock;   // no read of the document runs while its descriptor changes
    return takeOwnCopy(std::move(copy), why);
}

PdfDocument::OwnCopy PdfDocument::copyForOwnUse() const
{
    OwnCopy made;
    const auto fail = [&made](const QString& reason) {
        made.why = reason;
        return std::move(made);
    };
    if (!m_handle || !m_source)
        return fail(QStringLiteral("the document does not read its file through a descriptor of its own"));
    if (m_source->ownCopy.load())
        return fail(QStringLiteral("the document reads its own copy already"));
    // Too late once the file changed: what PDFium read may already be other bytes.
    if (changedOnDisk())
        return fail(QStringLiteral("the file changed on disk already"));
    const qint64 length = qint64(m_fileLength);
    // Into fd from the start; false with errno set (EIO for a file cut short meanwhile).
    const auto copyInto = [this, length](int fd) {
        errno = 0;
        if (copyWhole(m_source->fd, fd, length) && !changedOnDisk())
            return true;
        if (errno == 0)
            errno = EIO;
        return false;
    };
    bool inMemory = false;
    const QString folder = QDir::tempPath();
    int copy = unnamedFileIn(folder);
    QString folderProblem = qt_error_string(errno);
    if (copy >= 0 && !copyInto(copy)) {
        folderProblem = qt_error_string(errno);
        ::close(copy);
        copy = -1;
    }
    if (copy < 0) {
        qDebug() << "[PdfDoc] no private copy of" << m_path << "in" << folder << ":" << folderProblem;
        // A change during the copy shows in the file's size or time afterwards.
        if (changedOnDisk())
            return fail(QStringLiteral("the file changed on disk while it was copied"));
        if (length > memoryForCopies())
            return fail(QStringLiteral("the temporary folder %1 could not take a copy (%2), and the file is "
                                       "too large to be kept in memory")
                            .arg(QDir::toNativeSeparators(folder), folderProblem));
        copy = ::memfd_create("velmora-own-copy", MFD_CLOEXEC);
        if (copy < 0 || !copyInto(copy)) {
            const QString memoryProblem = qt_error_string(errno);
            if (copy >= 0)
                ::close(copy);
            qDebug() << "[PdfDoc] no private copy of" << m_path << "in memory:" << memoryProblem;
            if (changedOnDisk())
                return fail(QStringLiteral("the file changed on disk while it was copied"));
            return fail(QStringLiteral("the temporary folder %1 could not take a copy (%2), nor could memory (%3)")
                            .arg(QDir::toNativeSeparators(folder), folderProblem, memoryProblem));
        }
        inMemory = true;
    }
    made.fd = copy;
    made.inMemory = inMemory;
    return made;
}

bool PdfDocument::takeOwnCopy(OwnCopy copy, QString* why)
{
    if (copy.fd < 0) {
        if (why)
            *why = copy.why;
        return readsOwnCopy();
    }
    // A change since the copy was made: its bytes may not be the ones PDFium read.
    if (!m_handle || !m_source || m_source->ownCopy.load() || changedOnDisk()) {
        ::close(copy.fd);
        if (why && !readsOwnCopy())
            *why = QStringLiteral("the file changed on disk while it was copied");
        return readsOwnCopy();
    }
    ::close(std::exchange(m_source->fd, copy.fd));
    m_source->inMemory = copy.inMemory;
    m_source->ownCopy.store(true);
    return true;
}

void PdfDocument::readPageSizes(OpenedFile* opened)
{
    opened->pages = std::max(FPDF_GetPageCount(opened->handle), 0);
    opened->pageSizes = QVector<QSizeF>(opened->pages, QSizeF(-1, -1));
    for (int i = 0; i < opened->pages; ++i) {
        double w = 0, h = 0;
        FPDF_GetPageSizeByIndex(opened->handle, i, &w, &h);
        opened->pageSizes[i] = QSizeF(w, h);
    }
}

void PdfDocument::readSignatures(OpenedFile* opened)
{
    // A signature field counts once it holds a signature value: an empty field has no
    // bytes to keep.
    const int count = FPDF_GetSignatureCount(opened->handle);
    for (int i = 0; i < count && !opened->holdsSignature; ++i) {
        const FPDF_SIGNATURE signature = FPDF_GetSignatureObject(opened->handle, i);
        opened->holdsSignature = signature && FPDFSignatureObj_GetContents(signature, nullptr, 0) > 0;
    }
}

void PdfDocument::close()
{
    PdfiumLocker lock;
    if (m_handle) {
        FPDF_CloseDocument(m_handle);
        m_handle = nullptr;
        m_path.clear();
        m_pageCount = 0;
        m_holdsSignature = false;
        QMutexLocker sizeLock(&m_sizeMutex);
        m_pageSizes.clear();
    }
    // After the document: PDFium reads through the descriptor until then.
    m_source.reset();
    m_fileLength = 0;
    m_fingerprint = 0;
    m_fileSize = 0;
    m_identity = {};
}

bool PdfDocument::fileUnchanged() const
{
    if (readFailed() || !m_identity.valid() || m_path.isEmpty())
        return false;
    if (m_source && !m_source->ownCopy.load() && FileIdentity::ofDescriptor(m_source->fd) != m_identity)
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
