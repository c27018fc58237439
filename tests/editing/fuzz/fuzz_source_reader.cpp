// The program's own reader of page sources on any bytes: the object index (as the file's
// sections give it, and as its objects stand) and every object it lists, the page-tree
// walk, the measure of PDFium's import, a source's summary of every page (its links'
// destinations), and the mend of those links run on the same bytes as a written file,
// with what it gives up freed.
#include <QByteArray>
#include <QtGlobal>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "ImportDepth.h"
#include "LinkDestinations.h"
#include "ObjectIndex.h"
#include "PageOrigin.h"
#include "PageSources.h"
#include "PageTree.h"
#include "PdfValue.h"
#include "UpdateObjects.h"

namespace {

// The source's pages looked at, at most: a summary and a mend per page.
constexpr int kMaxPages = 64;

// Every object the index lists (text too, for the file's own sections), and the measure
// of PDFium's import on it.
void readEvery(ObjectIndex& index, bool withText)
{
    for (int n = 0; n < index.size() && n < 4096; ++n) {
        try {
            (void)index.object(n);
            if (withText)
                (void)index.text(n);
        } catch (const ObjectIndex::TooCostly&) {
            return;
        } catch (const ObjectIndex::Unreadable&) {
        }
    }
    (void)ImportDepth::of(index);
}

void readIndex(const QByteArray& file)
{
    try {
        ObjectIndex index(file);
        readEvery(index, true);
    } catch (const std::exception&) {
    }
    // As a damaged file is read: by its objects where they stand.
    try {
        ObjectIndex index(file, ObjectIndex::Reconstruct{});
        readEvery(index, false);
    } catch (const std::exception&) {
    }
}

void mendLinks(const QByteArray& file, PageSources& sources, const QString& path)
{
    try {
        ObjectIndex index(file);
        UpdateObjects objects(index);
        const std::vector<PdfValue> pages = pagetree::pagesOf(
            index.resolve(index.trailer().get("Root")), [&index](const PdfValue& value) { return index.resolve(value); });
        std::vector<int> taken;
        for (size_t i = 0; i < pages.size() && i < size_t(kMaxPages); ++i)
            taken.push_back(int(i));
        // Taken as a merge takes them: every link written anew.
        const QList<PageOrigin> origins = PageOrigin::run(path, taken);
        const LinkDestinations links(origins);
        for (qsizetype i = 0; i < origins.size(); ++i) {
            const PageSources::Page* source = sources.page(path, origins[i].page);
            if (!source || !links.changes(int(i), *source))
                continue;
            try {
                links.mend(objects, pages, int(i), *source);
            } catch (const std::exception&) {
            }
        }
        objects.freeUnnamed(file);
        (void)objects.take();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader's warnings (a page not readable, links not mended) are its everyday
    // work on these inputs.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    readIndex(file);
    const QString path = QStringLiteral("fuzzed.pdf");
    PageSources sources;
    sources.readAhead(path, file);
    if (PageSources::Source* source = sources.source(path)) {
        const int count = PageSources::pageCount(*source);
        for (int i = 0; i < count && i < kMaxPages; ++i)
            (void)sources.page(path, i);
    }
    mendLinks(file, sources, path);
    return 0;
}
