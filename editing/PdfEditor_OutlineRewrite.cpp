#include "PdfEditor.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>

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

}  // namespace

QPDFObjectHandle PdfEditor::buildOutlineItem(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages,
                                             const OutlineNode& node, const QPDFObjectHandle& parent)
{
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(node.title.toUtf8().toStdString()));
    item.replaceKey("/Parent", parent);
    if (node.pageIndex >= 0 && static_cast<size_t>(node.pageIndex) < pages.size()) {
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(pages[static_cast<size_t>(node.pageIndex)]);
        dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
        dest.appendItem(QPDFObjectHandle::newNull());
        dest.appendItem(QPDFObjectHandle::newNull());
        dest.appendItem(QPDFObjectHandle::newNull());
        item.replaceKey("/Dest", dest);
    }
    if (!node.children.isEmpty()) {
        std::vector<QPDFObjectHandle> children;
        for (const OutlineNode& child : node.children) {
            QPDFObjectHandle built = buildOutlineItem(pdf, pages, child, item);
            if (!children.empty()) {
                children.back().replaceKey("/Next", built);
                built.replaceKey("/Prev", children.back());
            }
            children.push_back(built);
        }
        item.replaceKey("/First", children.front());
        item.replaceKey("/Last", children.back());
        item.replaceKey("/Count", QPDFObjectHandle::newInteger(countOutlineNodes(node.children)));
    }
    return item;
}

void PdfEditor::writeOutlineTree(const QString& path, const QList<OutlineNode>& outline)
{
    const QString tempPath = path + QStringLiteral(".mergetmp");
    try {
        QPDF pdf;
        pdf.processFile(path.toUtf8().constData());
        std::vector<QPDFObjectHandle> pages;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
            pages.push_back(page.getObjectHandle());
        if (pages.empty())
            return;

        if (!outline.isEmpty()) {
            QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
            std::vector<QPDFObjectHandle> items;
            for (const OutlineNode& node : outline) {
                QPDFObjectHandle built = buildOutlineItem(pdf, pages, node, outlines);
                if (!items.empty()) {
                    items.back().replaceKey("/Next", built);
                    built.replaceKey("/Prev", items.back());
                }
                items.push_back(built);
            }
            outlines.replaceKey("/First", items.front());
            outlines.replaceKey("/Last", items.back());
            outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(countOutlineNodes(outline)));
            pdf.getRoot().replaceKey("/Outlines", outlines);
        }

        QFile temp(tempPath);
        if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("open " + tempPath + ": " + temp.errorString()).toStdString());
        FilePipeline pipeline(temp);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setStreamDataMode(qpdf_s_compress);
        writer.setCompressStreams(true);
        writer.write();
        pipeline.flushOrThrow();
        // A file held in use (a working copy) is locked before the rename gives it the name.
        if (!unusedfiles::keepHoldAcrossReplace(path, int(temp.handle())))
            throw std::runtime_error(("hold " + path + " in use").toStdString());
    } catch (const std::exception& e) {
        QFile::remove(tempPath);
        qWarning().noquote() << "[PdfEditor] Outline post-pass failed:" << QString::fromUtf8(e.what());
        return;
    }
    // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tempPath);
        // The hold went to the file just removed: it returns to the file the name keeps.
        QFile kept(path);
        if (unusedfiles::isHeld(path) && kept.open(QIODevice::ReadOnly))
            unusedfiles::keepHoldAcrossReplace(path, int(kept.handle()));
        qWarning().noquote() << "[PdfEditor] Failed to replace" << path;
    }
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
