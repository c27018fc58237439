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
#include "PageSources.h"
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


}  // namespace

bool PdfEditor::writeOutlineTree(QFile& file, const QList<OutlineNode>& outline, QString* why)
{
    PageSources none;
    return PageFileUpdate::apply(file, PageFileUpdate::Work({}, outline, PageFileUpdate::OutlineChange::Replace), none,
                                 why) == PageFileUpdate::Result::Done;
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
    if (::ftruncate(fd, 0) == 0 && filesync::writeAt(fd, rewritten, 0))
        return OutlineRewrite::Written;
    // Told to the user: the temporary file's name would mean nothing to them.
    const QString failure = QStringLiteral("the file could not be written (%1)").arg(qt_error_string(errno));
    qWarning().noquote() << "[PdfEditor] Outline rewrite failed:" << failure;
    if (why)
        *why = failure;
    // The file as it was, without the outline.
    if (::ftruncate(fd, 0) == 0 && filesync::writeAt(fd, original, 0))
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

bool PdfEditor::saveDocumentWithUpdate(PdfiumLocker& lock, FPDF_DOCUMENT document, const QString& path,
                                       const PageFileUpdate::Work& work, QString* error, QString* outlineLost,
                                       PageSources* givenSources)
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
    if (!writeDocument(document, temp))
        return failed(QStringLiteral("Failed to save PDF"));
    // The disk takes the pages while the update is built; the flush before the rename
    // then waits for the rest only.
    filesync::startWriteBack(temp.handle());

    // The update is the program's own and qpdf's work on the written file and the
    // sources: renders and thumbnails of open tabs may use PDFium meanwhile. The
    // caller's documents stay open, untouched, until the lock is back.
    lock.unlock();
    PageSources ownSources;
    PageSources& sources = givenSources ? *givenSources : ownSources;
    QString whyNot;
    const PageFileUpdate::Result updated = PageFileUpdate::apply(temp, work, sources, &whyNot);
    if (updated == PageFileUpdate::Result::Damaged)
        return failed(QStringLiteral("Failed to save PDF"));
    if (updated == PageFileUpdate::Result::Refused) {
        const bool replacing = work.outlineChange == PageFileUpdate::OutlineChange::Replace && !work.outline.isEmpty();
        switch (replacing ? rewriteOutlineTree(temp, work.outline, &whyNot) : OutlineRewrite::NotWritten) {
        case OutlineRewrite::Written:
            break;
        case OutlineRewrite::NotWritten:
            if (outlineLost && work.outlineChange != PageFileUpdate::OutlineChange::Keep && !work.outline.isEmpty())
                *outlineLost = whyNot;
            break;
        case OutlineRewrite::FileDamaged:
            return failed(QStringLiteral("Failed to save PDF"));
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
