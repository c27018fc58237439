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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "FileSync.h"
#include "IncrementalUpdate.h"
#include "LeftToProcessEnd.h"
#include "PageTreeView.h"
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

// Makes the items of one sibling list (and, depth first, their children) under parent;
// every object made goes into made. Returns the first and the last item.
std::pair<QPDFObjectHandle, QPDFObjectHandle> makeItems(QPDF& pdf, const std::vector<QPDFObjGen>& pages,
                                                        const QList<OutlineNode>& nodes, QPDFObjectHandle parent,
                                                        std::set<QPDFObjGen>& made)
{
    std::vector<QPDFObjectHandle> items;
    for (const OutlineNode& node : nodes) {
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        made.insert(item.getObjGen());
        // qpdf chooses the string's form: PDFDocEncoding where it can hold the title,
        // else UTF-16 with its byte-order mark.
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(node.title.toUtf8().toStdString()));
        item.replaceKey("/Parent", parent);
        if (node.pageIndex >= 0 && static_cast<size_t>(node.pageIndex) < pages.size()) {
            QPDFObjectHandle dest = QPDFObjectHandle::newArray();
            dest.appendItem(pdf.getObject(pages[static_cast<size_t>(node.pageIndex)]));
            dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
            for (int k = 0; k < 3; ++k)
                dest.appendItem(QPDFObjectHandle::newNull());
            item.replaceKey("/Dest", dest);
        }
        if (!items.empty()) {
            item.replaceKey("/Prev", items.back());
            items.back().replaceKey("/Next", item);
        }
        if (!node.children.isEmpty()) {
            const auto [first, last] = makeItems(pdf, pages, node.children, item, made);
            item.replaceKey("/First", first);
            item.replaceKey("/Last", last);
            item.replaceKey("/Count", QPDFObjectHandle::newInteger(PdfEditor::countOutlineNodes(node.children)));
        }
        items.push_back(item);
    }
    return {items.front(), items.back()};
}

// Gives the document read into pdf the outline (not empty) in place of any it had.
// Returns the objects made and the catalogue; empty, with nothing done, when the file has
// no pages. knownPages: the file's page objects in order, when the caller has walked the
// tree already; null: the tree is walked here.
std::set<QPDFObjGen> attachOutline(QPDF& pdf, const QList<OutlineNode>& outline,
                                   const std::vector<QPDFObjGen>* knownPages = nullptr)
{
    QPDFObjectHandle root = pdf.getRoot();
    std::vector<QPDFObjGen> pages;
    if (knownPages) {
        pages = *knownPages;
    } else {
        std::set<QPDFObjGen> seen;
        collectPages(root.getKey("/Pages"), pages, seen, 0);
    }
    if (pages.empty())
        return {};
    std::set<QPDFObjGen> made;
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    made.insert(outlines.getObjGen());
    const auto [first, last] = makeItems(pdf, pages, outline, outlines, made);
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    outlines.replaceKey("/First", first);
    outlines.replaceKey("/Last", last);
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(PdfEditor::countOutlineNodes(outline)));
    root.replaceKey("/Outlines", outlines);
    made.insert(root.getObjGen());
    return made;
}

std::string whyNoRevision(const incrementalupdate::Revision& revision)
{
    switch (revision.outcome) {
    case incrementalupdate::Outcome::Encrypted:
        return "the file is encrypted";
    case incrementalupdate::Outcome::NoCrossReference:
        return "no cross-reference section at the end of the file";
    case incrementalupdate::Outcome::Damaged:
        return "qpdf warned reading the file: " + revision.detail.toStdString();
    case incrementalupdate::Outcome::Unreadable:
    case incrementalupdate::Outcome::Built:
        break;
    }
    return revision.detail.toStdString();
}

// What an update appended to a written file carries beyond the outline: the form fields
// of its pages (page i made from origins[i]).
struct FieldsToCarry {
    FormFieldCarrier& forms;
    const QList<FormFieldCarrier::PageOrigin>& origins;
};

// The update that gives the PDF in data its new outline (when not empty), and the form
// fields of its pages (when fields is given), in one: the outline objects, the fields'
// objects and new versions of the pages and the catalogue pointing to them, appended by
// the one writer of such updates. Empty when nothing is to be changed (a file without
// pages gets no outline). Throws with qpdf's or the writer's reason when the file cannot
// take such an update. Fields the carrier declines (the file's pages are not those
// listed; logged) are left out. leaveReading: qpdf's reading of the file is left to the end
// of the process (see lefttoprocessend) rather than taken apart.
QByteArray outlineUpdate(const QString& name, const uchar* data, qint64 size, const QList<OutlineNode>& outline,
                         const FieldsToCarry* fields, bool leaveReading)
{
    // Built on a view of the catalogue and the page tree: reading every object of a
    // merged file would cost most of the merge.
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<QPDFObjGen> pages;
    const QByteArray view =
        fields ? pagetreeview::of(file, fields->forms.widgetPages(fields->origins), &pages,
                                  pagetreeview::PageListing::WrittenOnlyWhenFlat)
               : pagetreeview::of(file, {}, &pages, pagetreeview::PageListing::WrittenOnly);
    Buffer buffer(view.isEmpty() ? const_cast<uchar*>(data)
                                 : reinterpret_cast<uchar*>(const_cast<char*>(view.constData())),
                  view.isEmpty() ? static_cast<size_t>(size) : static_cast<size_t>(view.size()));
    const auto reading = std::make_shared<QPDF>();
    if (leaveReading)
        lefttoprocessend::keep(reading);
    QPDF& pdf = *reading;
    pdf.setSuppressWarnings(true);
    pdf.processInputSource(std::make_shared<BufferInputSource>(name.toStdString(), &buffer));
    std::set<QPDFObjGen> objects;
    if (!outline.isEmpty())
        objects = attachOutline(pdf, outline, view.isEmpty() ? nullptr : &pages);
    if (fields)
        (void)fields->forms.carryInto(pdf, fields->origins, objects, view.isEmpty() ? nullptr : &pages);
    if (objects.empty())
        return {};
    const incrementalupdate::Revision revision = incrementalupdate::build(file, pdf, objects);
    if (revision.outcome != incrementalupdate::Outcome::Built)
        throw std::runtime_error(whyNoRevision(revision));
    return revision.bytes;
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

namespace {

// Appends to the written file (open for reading and writing, unbuffered) the update that
// gives it the outline and, when given, the fields: writeOutlineTree's work, with what
// its failure leaves. leaveReading as for outlineUpdate.
bool appendUpdate(QFile& file, const QList<OutlineNode>& outline, const FieldsToCarry* fields, QString* why,
                  bool leaveReading = false)
{
    if (outline.isEmpty() && !fields)
        return true;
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
            update = outlineUpdate(file.fileName(), data, size, outline, fields, leaveReading);
        } catch (...) {
            file.unmap(data);
            throw;
        }
        file.unmap(data);
        if (update.isEmpty())
            return true;
        if (!writeAt(fd, update, size))
            throw std::runtime_error(("write " + file.fileName() + ": " + qt_error_string(errno)).toStdString());
    } catch (const std::exception& e) {
        // A part of the update written would end the file in the middle of an object.
        (void)::ftruncate(fd, static_cast<off_t>(size));
        qWarning().noquote() << "[PdfEditor] Outline post-pass failed:" << QString::fromUtf8(e.what());
        if (why)
            *why = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

}  // namespace

bool PdfEditor::writeOutlineTree(QFile& file, const QList<OutlineNode>& outline, QString* why)
{
    return appendUpdate(file, outline, nullptr, why);
}

PdfEditor::OutlineRewrite PdfEditor::rewriteOutlineTree(QFile& file, const QList<OutlineNode>& outline, QString* why)
{
    if (outline.isEmpty())
        return OutlineRewrite::Written;
    (void)file.flush();
    const int fd = file.handle();
    QByteArray original;
    QByteArray rewritten;
    try {
        if (!file.seek(0))
            throw std::runtime_error(("read " + file.fileName() + ": " + file.errorString()).toStdString());
        original = file.readAll();
        if (original.isEmpty())
            throw std::runtime_error(("read " + file.fileName() + ": " + file.errorString()).toStdString());
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(file.fileName().toUtf8().constData(), original.constData(), size_t(original.size()));
        if (attachOutline(pdf, outline).empty())
            return OutlineRewrite::Written;
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setStreamDataMode(qpdf_s_compress);
        writer.setCompressStreams(true);
        writer.write();
        const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        rewritten = QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] Outline rewrite failed:" << QString::fromUtf8(e.what());
        if (why)
            *why = QString::fromUtf8(e.what());
        return OutlineRewrite::NotWritten;
    }
    if (::ftruncate(fd, 0) == 0 && writeAt(fd, rewritten, 0))
        return OutlineRewrite::Written;
    // Told to the user: the temporary file's name would mean nothing to them.
    const QString failure = QStringLiteral("the file could not be written (%1)").arg(qt_error_string(errno));
    qWarning().noquote() << "[PdfEditor] Outline rewrite failed:" << failure;
    if (why)
        *why = failure;
    // The file as it was, without the outline.
    if (::ftruncate(fd, 0) == 0 && writeAt(fd, original, 0))
        return OutlineRewrite::NotWritten;
    return OutlineRewrite::FileDamaged;
}

namespace {

// Creates the file the output is written under before it takes the output's name: the
// output's name plus ".mergetmp", made new (never opened where something already is) and
// held under an advisory lock for as long as this process has it open. What already lies
// under that name is removed first when nobody holds it: a leftover of an earlier run, a
// symbolic link (not followed) or another name of someone's file (whose content is left
// as it is). One that another process holds is that process's merge into the same output:
// it is left alone, and this one is written under the name with "-2", "-3"... added.
// Returns the descriptor (-1 on failure, errno set) and the name used.
int createMergeTemporary(const QString& path, QString* used)
{
    const QString base = path + QStringLiteral(".mergetmp");
    for (int attempt = 1; attempt < 100; ++attempt) {
        *used = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QByteArray name = QFile::encodeName(*used);
        for (int round = 0; round < 3; ++round) {
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // Ours once locked and still under the name: another process may have
                // taken the new file for a leftover in the instant before the lock.
                struct stat made {}, named {};
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &made) == 0 &&
                    ::lstat(name.constData(), &named) == 0 && made.st_dev == named.st_dev &&
                    made.st_ino == named.st_ino)
                    return fd;
                ::close(fd);
                continue;
            }
            if (errno != EEXIST)
                return -1;
            // Removed only while this process holds it, so that no merge loses its file.
            const int existing = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (existing >= 0 && ::flock(existing, LOCK_EX | LOCK_NB) != 0) {
                ::close(existing);
                break;   // another merge's: the next name
            }
            const bool removed = ::unlink(name.constData()) == 0;
            if (existing >= 0)
                ::close(existing);
            if (!removed && errno != ENOENT)
                return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool PdfEditor::saveDocumentWithOutline(PdfiumLocker& lock, FPDF_DOCUMENT document, const QString& path,
                                        const QList<OutlineNode>& outline, OutlineLock outlineLock,
                                        const QList<FormFieldCarrier::PageOrigin>& origins,
                                        const QList<LinkDestinations::PageOrigin>& linkOrigins, QString* error,
                                        QString* outlineLost, FormFieldCarrier* givenForms, bool leaveReadings)
{
    // Made new under the name, never opened where something already is, and held under an
    // advisory lock while it is written (createMergeTemporary).
    QString tempPath;
    const int fd = createMergeTemporary(path, &tempPath);
    const QByteArray encodedTemp = QFile::encodeName(tempPath);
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
    if (!writeDocument(document, temp, linkOrigins))
        return failed(QStringLiteral("Failed to save PDF"));
    // The disk takes the pages while the outline and fields are built; the flush before
    // the rename then waits for the rest only.
    filesync::startWriteBack(temp.handle());

    if (outlineLock == OutlineLock::Release)
        lock.unlock();
    // The form work reads the sources with qpdf: the mutex is let go meanwhile, as only
    // the caller's own documents are open. Pages with fields get them in the outline's
    // update, so that the file is read and the update built once; without fields the
    // outline is given as the caller asked, the mutex held or not.
    FormFieldCarrier ownForms;
    FormFieldCarrier& forms = givenForms ? *givenForms : ownForms;
    bool fields = false;
    if (std::any_of(origins.begin(), origins.end(), [](const FormFieldCarrier::PageOrigin& o) { return o.page >= 0; })) {
        lock.unlock();
        fields = forms.anyWidgets(origins);
        if (!fields && outlineLock == OutlineLock::Keep)
            lock.relock();
    }
    QString whyNot;
    bool together = false;
    if (fields) {
        const FieldsToCarry carried{forms, origins};
        together = appendUpdate(temp, outline, &carried, &whyNot, leaveReadings);
    }
    // A file that cannot take the outline as an update (qpdf warns reading it, it is
    // encrypted, the write fails) is written again whole with it, and then gets its
    // fields as an update of their own.
    if (!together && !appendUpdate(temp, outline, nullptr, &whyNot, leaveReadings)) {
        switch (rewriteOutlineTree(temp, outline, &whyNot)) {
        case OutlineRewrite::Written:
            break;
        case OutlineRewrite::NotWritten:
            if (outlineLost)
                *outlineLost = whyNot;
            break;
        case OutlineRewrite::FileDamaged:
            return failed(QStringLiteral("Failed to save PDF"));
        }
    }
    lock.unlock();
    if (fields && !together) {
        // The fields come as one more update after the outline's: the file written so
        // far is read in place, never rewritten.
        const qint64 size = temp.size();
        uchar* data = size > 0 ? temp.map(0, size) : nullptr;
        const QByteArray update =
            data ? forms.carry(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), origins)
                 : QByteArray();
        if (data)
            temp.unmap(data);
        if (!update.isEmpty() && !writeAt(temp.handle(), update, size)) {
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
