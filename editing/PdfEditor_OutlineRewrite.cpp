#include "PdfEditor.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <set>
#include <stdexcept>
#include <unistd.h>
#include <utility>

#include "FileSync.h"
#include "PdfiumLibrary.h"
#include "UnusedFiles.h"

namespace {

// The end of a QPDFWriter's pipeline: every byte goes to a Qt file, and a short write
// throws, which ends qpdf's write. qpdf's own file output does not notice a write that
// fails when its buffer is flushed at the end, and would leave a truncated file.
class FilePipeline : public Pipeline
{
public:
    explicit FilePipeline(QFileDevice& file) : Pipeline("file", nullptr), m_file(file) {}

    void write(unsigned char const* data, size_t len) override
    {
        if (m_file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(len)) !=
            static_cast<qint64>(len))
            fail();
    }
    // qpdf may call this while it unwinds from a failure, so it must not throw.
    void finish() override {}
    // The buffered tail must reach the file before it is renamed or committed.
    void flushOrThrow()
    {
        if (!m_file.flush())
            fail();
    }

private:
    [[noreturn]] void fail()
    {
        throw std::runtime_error(("write " + m_file.fileName() + ": " + m_file.errorString()).toStdString());
    }

    QFileDevice& m_file;
};

// Links items as siblings under parent; the caller sets the parent's /First, /Last and
// /Count.
void linkSiblings(const std::vector<QPDFObjectHandle>& items, QPDFObjectHandle parent)
{
    for (size_t k = 0; k < items.size(); ++k) {
        QPDFObjectHandle item = items[k];
        item.replaceKey("/Parent", parent);
        if (k == 0)
            item.removeKey("/Prev");
        else
            item.replaceKey("/Prev", items[k - 1]);
        if (k + 1 == items.size())
            item.removeKey("/Next");
        else
            item.replaceKey("/Next", items[k + 1]);
    }
}

// Ends every child list and sibling chain below the top-level items before an item
// already read, as the outline's readers end them, so that the file written holds the
// tree as read and no loop: a damaged file's /First or /Next may lead back to an ancestor
// or into another branch. The item whose list is cut gets its /Last again, and the items
// above a cut their /Count (sign kept: open or closed). Walks with an explicit stack, as
// a damaged file may also nest deeply.
void cutOutlineLoops(const std::vector<QPDFObjectHandle>& topLevel)
{
    struct Node {
        QPDFObjectHandle item;
        int parent;
        bool recount = false;
        std::vector<int> children;
    };
    std::vector<Node> nodes;
    std::set<QPDFObjGen> read;
    // Items read, in the readers' pre-order; direct items cannot be reached twice.
    const auto firstRead = [&read](const QPDFObjectHandle& item) {
        return !item.isIndirect() || read.insert(item.getObjGen()).second;
    };
    for (const QPDFObjectHandle& item : topLevel) {
        firstRead(item);
        nodes.push_back({item, -1, false, {}});
    }
    std::vector<int> pending;
    for (size_t k = topLevel.size(); k > 0; --k)
        pending.push_back(int(k - 1));
    while (!pending.empty()) {
        const int index = pending.back();
        pending.pop_back();
        QPDFObjectHandle item = nodes[index].item;
        std::vector<int> chain;
        bool cut = false;
        QPDFObjectHandle child = item.hasKey("/First") ? item.getKey("/First") : QPDFObjectHandle::newNull();
        while (child.isDictionary()) {
            if (!firstRead(child)) {
                cut = true;
                break;
            }
            chain.push_back(int(nodes.size()));
            nodes.push_back({child, index, false, {}});
            if (!child.hasKey("/Next") || child.getKey("/Next").isNull())
                break;
            child = child.getKey("/Next");
        }
        if (cut) {
            if (chain.empty()) {
                item.removeKey("/First");
                item.removeKey("/Last");
            } else {
                nodes[chain.back()].item.removeKey("/Next");
                item.replaceKey("/Last", nodes[chain.back()].item);
            }
            for (int up = index; up >= 0 && !nodes[up].recount; up = nodes[up].parent)
                nodes[up].recount = true;
        }
        nodes[index].children = chain;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            pending.push_back(*it);
    }
    // Children come after their parent in the list: counted from the end, each item's
    // children are counted before it.
    std::vector<long long> shown(nodes.size(), 0);
    for (size_t k = nodes.size(); k > 0; --k) {
        Node& node = nodes[k - 1];
        long long below = 0;
        for (const int c : node.children) {
            QPDFObjectHandle count = nodes[c].item.hasKey("/Count") ? nodes[c].item.getKey("/Count")
                                                                           : QPDFObjectHandle::newNull();
            const bool open = count.isInteger() && count.getIntValue() > 0;
            below += 1 + (open ? shown[c] : 0);
        }
        shown[k - 1] = below;
        if (!node.recount)
            continue;
        QPDFObjectHandle old = node.item.hasKey("/Count") ? node.item.getKey("/Count")
                                                                : QPDFObjectHandle::newNull();
        const bool closed = old.isInteger() && old.getIntValue() < 0;
        if (below == 0)
            node.item.removeKey("/Count");
        else
            node.item.replaceKey("/Count", QPDFObjectHandle::newInteger(closed ? -below : below));
    }
}

// Page trees deeper than this are refused rather than walked on the stack; real files
// stay within a handful of levels.
constexpr int kMaxPageTreeDepth = 256;

// The page objects of the tree under node, in page order. A node with /Kids is an inner
// node, as PDFium reads the tree; each object is taken once, so a tree that leads back
// into itself ends there.
void collectPages(QPDFObjectHandle node, std::vector<QPDFObjGen>& pages, std::set<QPDFObjGen>& seen, int depth)
{
    if (depth > kMaxPageTreeDepth)
        throw std::runtime_error("page tree deeper than " + std::to_string(kMaxPageTreeDepth) + " levels");
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray())
        return;
    for (int i = 0, n = kids.getArrayNItems(); i < n; ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        // A destination names its page by reference: a page that is no object of its own
        // cannot be named.
        if (!kid.isIndirect() || !kid.isDictionary() || !seen.insert(kid.getObjGen()).second)
            continue;
        if (kid.hasKey("/Kids"))
            collectPages(kid, pages, seen, depth + 1);
        else
            pages.push_back(kid.getObjGen());
    }
}

// Where the file's last cross-reference section starts, from the "startxref" line at its
// end; -1 when there is none.
qint64 lastXrefOffset(const char* data, qint64 size)
{
    const qint64 from = std::max<qint64>(0, size - 1024);
    const QByteArray tail = QByteArray::fromRawData(data + from, static_cast<qsizetype>(size - from));
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0)
        return -1;
    qsizetype begin = at + 9;
    while (begin < tail.size() && std::isspace(static_cast<unsigned char>(tail[begin])))
        ++begin;
    qsizetype end = begin;
    while (end < tail.size() && std::isdigit(static_cast<unsigned char>(tail[end])))
        ++end;
    bool ok = false;
    const qint64 offset = tail.mid(begin, end - begin).toLongLong(&ok);
    return ok && offset >= 0 && offset < size ? offset : -1;
}

QByteArray reference(QPDFObjGen object)
{
    return QByteArray::number(object.getObj()) + ' ' + QByteArray::number(object.getGen()) + " R";
}

QByteArray reference(int object)
{
    return QByteArray::number(object) + " 0 R";
}

// The objects of an update appended to a file: numbered from the file's /Size on, each
// written with its offset recorded for the cross-reference section.
class UpdateWriter
{
public:
    UpdateWriter(qint64 fileSize, int firstNumber) : m_fileSize(fileSize), m_firstNumber(firstNumber) {}

    int reserve()
    {
        m_newOffsets.push_back(-1);
        return m_firstNumber + static_cast<int>(m_newOffsets.size()) - 1;
    }
    int newObjects() const { return static_cast<int>(m_newOffsets.size()); }
    int firstNumber() const { return m_firstNumber; }

    // A new object reserved before.
    void write(int number, const QByteArray& body)
    {
        m_newOffsets[static_cast<size_t>(number - m_firstNumber)] = offset();
        m_bytes += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    // A new version of an object of the file.
    qint64 replace(QPDFObjGen object, const QByteArray& body)
    {
        const qint64 at = offset();
        m_bytes += QByteArray::number(object.getObj()) + ' ' + QByteArray::number(object.getGen()) + " obj\n" + body +
                   "\nendobj\n";
        return at;
    }
    void append(const QByteArray& text) { m_bytes += text; }
    qint64 offset() const { return m_fileSize + m_bytes.size(); }
    const std::vector<qint64>& newOffsets() const { return m_newOffsets; }
    const QByteArray& bytes() const { return m_bytes; }

private:
    qint64 m_fileSize;
    int m_firstNumber;
    std::vector<qint64> m_newOffsets;
    QByteArray m_bytes;
};

// One cross-reference entry: exactly 20 bytes.
QByteArray xrefEntry(qint64 offset, int generation)
{
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010lld %05d n\r\n", static_cast<long long>(offset), generation);
    return QByteArray(entry, 20);
}

// Writes the items of one sibling list (and, depth first, their children) under the
// object parent; returns the first and last item's numbers.
std::pair<int, int> writeItems(UpdateWriter& update, const std::vector<QPDFObjGen>& pages,
                               const QList<OutlineNode>& nodes, int parent)
{
    std::vector<int> numbers;
    for (qsizetype k = 0; k < nodes.size(); ++k)
        numbers.push_back(update.reserve());
    for (size_t k = 0; k < numbers.size(); ++k) {
        const OutlineNode& node = nodes[static_cast<qsizetype>(k)];
        // qpdf chooses the string's form: PDFDocEncoding where it can hold the title,
        // else UTF-16 with its byte-order mark.
        QByteArray body = "<< /Title " +
                          QByteArray::fromStdString(
                              QPDFObjectHandle::newUnicodeString(node.title.toUtf8().toStdString()).unparse()) +
                          " /Parent " + reference(parent);
        if (node.pageIndex >= 0 && static_cast<size_t>(node.pageIndex) < pages.size())
            body += " /Dest [" + reference(pages[static_cast<size_t>(node.pageIndex)]) + " /XYZ null null null]";
        if (k > 0)
            body += " /Prev " + reference(numbers[k - 1]);
        if (k + 1 < numbers.size())
            body += " /Next " + reference(numbers[k + 1]);
        if (!node.children.isEmpty()) {
            const auto [first, last] = writeItems(update, pages, node.children, numbers[k]);
            body += " /First " + reference(first) + " /Last " + reference(last) + " /Count " +
                    QByteArray::number(PdfEditor::countOutlineNodes(node.children));
        }
        update.write(numbers[k], body + " >>");
    }
    return {numbers.front(), numbers.back()};
}

// The update that gives the PDF in data its new outline: the outline objects, a new
// version of the catalogue pointing to them, a cross-reference section for both and a
// trailer whose /Prev leads to the file's own section. Empty when the file has no pages.
// Throws with qpdf's or its own message when the file cannot take such an update.
QByteArray outlineUpdate(const QString& name, const uchar* data, qint64 size, const QList<OutlineNode>& outline)
{
    const qint64 previousXref = lastXrefOffset(reinterpret_cast<const char*>(data), size);
    if (previousXref < 0)
        throw std::runtime_error("no startxref at the end of the file");
    // The update's section is a table; one that follows a cross-reference stream would
    // leave older readers without the objects of the stream.
    if (size - previousXref < 4 || std::memcmp(data + previousXref, "xref", 4) != 0)
        throw std::runtime_error("the last cross-reference section is no table");

    Buffer buffer(const_cast<uchar*>(data), static_cast<size_t>(size));
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // A file whose table had to be rebuilt cannot take an update that points back to it.
    pdf.setAttemptRecovery(false);
    pdf.processInputSource(std::make_shared<BufferInputSource>(name.toStdString(), &buffer));

    QPDFObjectHandle trailer = pdf.getTrailer();
    if (trailer.hasKey("/Encrypt"))
        throw std::runtime_error("the file is encrypted");
    QPDFObjectHandle root = pdf.getRoot();
    std::vector<QPDFObjGen> pages;
    std::set<QPDFObjGen> seen;
    collectPages(root.getKey("/Pages"), pages, seen, 0);
    if (pages.empty())
        return {};

    long long firstNumber = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
    const std::map<QPDFObjGen, QPDFXRefEntry> table = pdf.getXRefTable();
    if (!table.empty())
        firstNumber = std::max<long long>(firstNumber, table.rbegin()->first.getObj() + 1LL);
    if (firstNumber < 1 || firstNumber + PdfEditor::countOutlineNodes(outline) + 1 > INT_MAX)
        throw std::runtime_error("no object numbers left");

    const bool newLine = data[size - 1] == '\n' || data[size - 1] == '\r';
    UpdateWriter update(size + (newLine ? 0 : 1), static_cast<int>(firstNumber));
    const int outlines = update.reserve();
    const auto [first, last] = writeItems(update, pages, outline, outlines);
    update.write(outlines, "<< /Type /Outlines /First " + reference(first) + " /Last " + reference(last) +
                               " /Count " + QByteArray::number(PdfEditor::countOutlineNodes(outline)) + " >>");

    QPDFObjectHandle catalog = root.shallowCopy();
    catalog.removeKey("/Outlines");
    QByteArray catalogText = QByteArray::fromStdString(catalog.unparse());
    catalogText.chop(2);   // the closing ">>"
    const qint64 catalogOffset =
        update.replace(root.getObjGen(), catalogText.trimmed() + " /Outlines " + reference(outlines) + " >>");

    const qint64 xrefOffset = update.offset();
    QByteArray xref = "xref\n" + QByteArray::number(root.getObjGen().getObj()) + " 1\n" +
                      xrefEntry(catalogOffset, root.getObjGen().getGen()) + QByteArray::number(update.firstNumber()) +
                      ' ' + QByteArray::number(update.newObjects()) + '\n';
    for (qint64 offset : update.newOffsets())
        xref += xrefEntry(offset, 0);
    QPDFObjectHandle nextTrailer = trailer.shallowCopy();
    nextTrailer.removeKey("/XRefStm");
    nextTrailer.replaceKey("/Size", QPDFObjectHandle::newInteger(update.firstNumber() + update.newObjects()));
    nextTrailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(previousXref));
    update.append(xref + "trailer\n" + QByteArray::fromStdString(nextTrailer.unparse()) + "\nstartxref\n" +
                  QByteArray::number(xrefOffset) + "\n%%EOF\n");

    // Anything qpdf had to mend while reading (an object it could not parse, a length it
    // fixed) means the file is not what the update would build on.
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (!warnings.empty())
        throw std::runtime_error(warnings.front().what());
    return newLine ? update.bytes() : '\n' + update.bytes();
}

// Writes all of bytes at offset of the descriptor; false (errno set) when a write failed.
bool writeAt(int fd, const QByteArray& bytes, qint64 offset)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(left), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
        offset += n;
    }
    return true;
}

}  // namespace

void PdfEditor::writeOutlineTree(QFile& file, const QList<OutlineNode>& outline)
{
    if (outline.isEmpty())
        return;
    // The update goes to the descriptor itself, so that nothing of it waits in a buffer
    // that a later flush could write after the file was cut back.
    (void)file.flush();
    const int fd = file.handle();
    const qint64 size = file.size();
    QByteArray update;
    try {
        if (size <= 0)
            throw std::runtime_error(("empty file " + file.fileName()).toStdString());
        // Mapped, qpdf reads the few objects it needs without a system call for each.
        uchar* data = file.map(0, size);
        if (!data)
            throw std::runtime_error(("read " + file.fileName() + ": " + file.errorString()).toStdString());
        try {
            update = outlineUpdate(file.fileName(), data, size, outline);
        } catch (...) {
            file.unmap(data);
            throw;
        }
        file.unmap(data);
        if (update.isEmpty())
            return;
        if (!writeAt(fd, update, size))
            throw std::runtime_error(("write " + file.fileName() + ": " + qt_error_string(errno)).toStdString());
    } catch (const std::exception& e) {
        // A part of the update written would end the file in the middle of an object.
        (void)::ftruncate(fd, static_cast<off_t>(size));
        qWarning().noquote() << "[PdfEditor] Outline post-pass failed:" << QString::fromUtf8(e.what());
    }
}

bool PdfEditor::saveDocumentWithOutline(PdfiumLocker& lock, FPDF_DOCUMENT document, const QString& path,
                                        const QList<OutlineNode>& outline, OutlineLock outlineLock,
                                        const QList<FormFieldCarrier::PageOrigin>& origins, QString* error)
{
    const QString tempPath = path + QStringLiteral(".mergetmp");
    const QByteArray encodedTemp = QFile::encodeName(tempPath);
    // A leftover of an earlier run is replaced; a link planted under the name is not
    // followed. Unbuffered: a failed write reaches PDFium at once.
    const int fd = ::open(encodedTemp.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    QFile temp(tempPath);   // the name, for messages and permissions; the descriptor is ours
    if (fd < 0 || !temp.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = QStringLiteral("Cannot write: %1").arg(path);
        return false;
    }
    const auto failed = [&](const QString& text) {
        temp.close();
        QFile::remove(tempPath);
        lock.relock();
        if (error)
            *error = text;
        return false;
    };
    // The file that takes the name keeps the permission bits of the one it replaces.
    if (QFileInfo::exists(path))
        (void)temp.setPermissions(QFile::permissions(path));
    if (!writeDocument(document, temp))
        return failed(QStringLiteral("Failed to save PDF"));

    if (outlineLock == OutlineLock::Release)
        lock.unlock();
    writeOutlineTree(temp, outline);
    // The form work reads the sources with qpdf: the mutex is let go meanwhile, as only
    // the caller's own documents are open.
    lock.unlock();
    FormFieldCarrier forms;
    if (forms.anyWidgets(origins)) {
        // The fields come as one more update after the outline's: the file written so
        // far is read in place, never rewritten.
        const qint64 size = temp.size();
        uchar* data = size > 0 ? temp.map(0, size) : nullptr;
        const QByteArray fields =
            data ? forms.carry(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), origins)
                 : QByteArray();
        if (data)
            temp.unmap(data);
        if (!fields.isEmpty() && !writeAt(temp.handle(), fields, size)) {
            // Cut back to the file as it was: a part of an update would end it mid-object.
            if (::ftruncate(temp.handle(), static_cast<off_t>(size)) != 0)
                return failed(QStringLiteral("Failed to save PDF"));
            qWarning().noquote() << "[PdfEditor] form fields not carried: cannot write" << tempPath;
        }
    }
    // The name is given to the file only once its content is on disk, and the folder is
    // flushed after it, so that a crash leaves the old file or the whole new one. An
    // output held in use (a working copy) is locked before it takes the name.
    if (!filesync::syncDescriptor(temp.handle()) || !unusedfiles::keepHoldAcrossReplace(path, int(temp.handle())))
        return failed(QStringLiteral("Failed to commit save file"));
    temp.close();
    if (temp.error() != QFileDevice::NoError || ::rename(encodedTemp.constData(), QFile::encodeName(path).constData()) != 0) {
        // The hold went to the file just removed: it returns to the file the name keeps.
        QFile kept(path);
        if (unusedfiles::isHeld(path) && kept.open(QIODevice::ReadOnly))
            unusedfiles::keepHoldAcrossReplace(path, int(kept.handle()));
        return failed(QStringLiteral("Failed to commit save file"));
    }
    (void)filesync::syncFolderOf(path);
    lock.relock();
    return true;
}

bool PdfEditor::reorderOutlineItems(const QString& inputPath, const QList<int>& newOrder,
                                    const QString& outputPath, QString* error)
{
    // Waits for PDFium work in flight (the input may be a file a running operation is
    // still writing) but holds the lock for none of the qpdf work.
    { QMutexLocker wait(pdfiumMutex()); }

    QSaveFile output(outputPath);
    try {
        QPDF pdf;
        pdf.processFile(inputPath.toUtf8().constData());
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle outlines = root.hasKey("/Outlines") ? root.getKey("/Outlines") : QPDFObjectHandle();
        if (outlines.isInitialized() && outlines.isDictionary() && outlines.hasKey("/First")) {
            // The collection ends at the first item met twice: a damaged /Next chain may
            // lead back into itself. Direct items cannot form a loop and have no id.
            std::vector<QPDFObjectHandle> items;
            std::set<QPDFObjGen> collected;
            QPDFObjectHandle current = outlines.getKey("/First");
            while (current.isDictionary()) {
                if (current.isIndirect() && !collected.insert(current.getObjGen()).second)
                    break;
                items.push_back(current);
                if (!current.hasKey("/Next") || current.getKey("/Next").isNull())
                    break;
                current = current.getKey("/Next");
            }

            // A position named twice would link one item at two places into a loop; the
            // first mention counts.
            std::vector<QPDFObjectHandle> ordered;
            std::vector<bool> placed(items.size(), false);
            for (int position : newOrder) {
                if (position < 0 || static_cast<size_t>(position) >= items.size() || placed[position])
                    continue;
                placed[position] = true;
                ordered.push_back(items[position]);
            }
            for (size_t k = 0; k < items.size(); ++k) {
                if (!placed[k])
                    ordered.push_back(items[k]);
            }

            if (!ordered.empty()) {
                cutOutlineLoops(ordered);
                linkSiblings(ordered, outlines);
                outlines.replaceKey("/First", ordered.front());
                outlines.replaceKey("/Last", ordered.back());
                outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(ordered.size())));
            }
        }

        if (!output.open(QIODevice::WriteOnly)) {
            fail(error, QStringLiteral("Cannot write: %1").arg(outputPath));
            return false;
        }
        FilePipeline pipeline(output);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
        // commit() does not report a buffered tail that fails to reach the disk.
        pipeline.flushOrThrow();
    } catch (const std::exception& e) {
        output.cancelWriting();
        fail(error, QString::fromUtf8(e.what()));
        return false;
    }
    // An output held in use (a working copy) is locked before it takes the name.
    if (!unusedfiles::keepHoldAcrossReplace(outputPath, int(output.handle())) || !output.commit()) {
        output.cancelWriting();
        fail(error, QStringLiteral("Failed to commit save file"));
        return false;
    }
    return true;
}
