// The program's own reader of page sources (ObjectIndex, UpdateObjects) and the measure
// of PDFium's import taken before it starts (ImportDepth), on small crafted files that
// once made them crash or run without bound: each is read, or refused with a reason, at
// a cost its size allows; what PDFium's import cannot survive is not started, and the
// operation says so.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <functional>
#include <string>

#include "CraftedSources.h"
#include "EditorTestSupport.h"
#include "ImportDepth.h"
#include "ObjectIndex.h"
#include "PdfEditor.h"
#include "RawPdf.h"
#include "UpdateObjects.h"

using namespace editortest;

namespace {

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

enum class Read { Whole, Refused, TooCostly };

// Reads every object of the file the way a merge's passes do; how it ended.
Read readEvery(const QByteArray& file, std::string* why)
{
    try {
        ObjectIndex index(file);
        for (int n = 0; n < index.size(); ++n)
            (void)index.object(n);
        return Read::Whole;
    } catch (const ObjectIndex::TooCostly& e) {
        *why = e.what();
        return Read::TooCostly;
    } catch (const ObjectIndex::Unreadable& e) {
        *why = e.what();
        return Read::Refused;
    }
}

}  // namespace

TEST(SourceReader, CraftedFilesAreReadOrRefusedWithinTheirCost)
{
    const struct {
        const char* name;
        QByteArray file;
        Read outcome;
    } cases[] = {
        // Reading the stream's /Length read the stream again, until the stack ended.
        {"an object stream whose /Length lies inside it", CraftedSources::lengthInsideItself(), Read::Refused},
        // The fields were summed into a signed integer that overflowed.
        {"a cross-reference stream of 8-byte fields", CraftedSources::wideFields(false), Read::Refused},
        {"an /Index run starting near 2^63", CraftedSources::wideFields(true), Read::Refused},
        // Inflated whole, 180 MB kept while the source was read.
        {"an object stream inflating a thousandfold", CraftedSources::inflating(100), Read::TooCostly},
        // Parsed into values of some thirty times its size.
        {"an object of megabytes", CraftedSources::sharedString(1, 5 << 20), Read::TooCostly},
        {"a destination shared by many links", CraftedSources::sharedDestination(200, 2000), Read::Whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(readEvery(c.file, &why), c.outcome) << why;
    }
}

TEST(SourceReader, LongObjectIsParsedOnceForAllThatNameIt)
{
    const QByteArray file = CraftedSources::sharedDestination(3, 5000);
    ObjectIndex index(file);
    const PdfValue first = index.resolve(PdfValue::reference(5));
    const PdfValue again = index.resolve(PdfValue::reference(5));
    ASSERT_EQ(first.items().size(), 5002u);
    // The same items, not a second reading of them.
    EXPECT_EQ(&first.items()[0], &again.items()[0]);
}

TEST(SourceReader, DroppedChainIsFreedInOnePass)
{
    // A file as PDFium writes it (every object at an offset of its own): a link whose
    // action leads on through /Next 20,000 times. Each level of the chain scanned the
    // whole file again: 20,000 scans of it.
    constexpr int kLength = 20000;
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(100, 100)});
    const int first = raw.reserve();
    for (int k = 1; k < kLength; ++k)
        raw.reserve();
    for (int k = 0; k < kLength; ++k)
        raw.set(first + k, "<< /S /URI /URI (u)" +
                               (k + 1 < kLength ? " /Next " + QByteArray::number(first + k + 1) + " 0 R" : QByteArray()) +
                               " >>");
    const QByteArray file = raw.build(catalog);
    ObjectIndex index(file);
    UpdateObjects objects(index);
    const double start = processSeconds();
    // A link gave the chain up, and nothing else names its first action.
    objects.dropped(PdfValue::reference(first));
    objects.freeUnnamed(file + QByteArray(2 << 20, ' '));
    const double spent = processSeconds() - start;
    int freed = 0;
    for (const auto& object : objects.take())
        freed += object.freed ? 1 : 0;
    EXPECT_EQ(freed, kLength);
    EXPECT_LT(spent, 20.0) << "CPU seconds";
}

TEST(SourceReader, ImportDepthFollowsChainsButNotPagesOrParents)
{
    const auto chainThrough = [](const QByteArray& key, int length, const QByteArray& type = {}) {
        std::map<int, QByteArray> objects = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            // The page's annotation names its page back.
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [4 0 R] >>"},
            {4, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /P 3 0 R /Foo 10 0 R >>"}};
        for (int k = 0; k < length; ++k)
            objects[10 + k] = "<< " + type + (k + 1 < length ? " /" + key + ' ' + QByteArray::number(11 + k) + " 0 R" : QByteArray()) + " >>";
        return CraftedSources::inObjectStream(objects);
    };
    const struct {
        const char* name;
        QByteArray file;
        std::int64_t atLeast;
        std::int64_t atMost;
    } cases[] = {
        {"an action chain", CraftedSources::actionChain(3000), 3000, 3010},
        {"a chain through /Next", chainThrough("Next", 2000), 2000, 2010},
        {"a chain through /Parent, which the import passes over", chainThrough("Parent", 2000), 1, 10},
        {"a chain of page objects, which the import never enters", chainThrough("Next", 2000, "/Type /Page"), 1, 10},
        {"a loop of objects, counted whole", chainThrough("Next", 500) , 500, 510},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectIndex index(c.file);
        const std::int64_t depth = ImportDepth::of(index);
        EXPECT_GE(depth, c.atLeast);
        EXPECT_LE(depth, c.atMost);
    }
}

TEST(SourceReader, ImportIsMeasuredAgainstTheThreadsOwnStack)
{
    QTemporaryDir dir;
    const QString chain = writeFile(dir, "chain.pdf", CraftedSources::actionChain(3000));
    // PDFium took 30,000 levels to the end of an 8 MiB stack: 3,000 fit this thread (the
    // test's main thread, as the merge program's), and not a thread of 512 KiB.
    EXPECT_TRUE(ImportDepth::survivable(chain, {}));
    struct Run {
        QString path;
        bool survivable = true;
        std::int64_t room = 0;
    } run{chain};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 << 10);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* r = static_cast<Run*>(argument);
                      r->room = ImportDepth::roomOnThisThread();
                      r->survivable = ImportDepth::survivable(r->path, {});
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_LT(run.room, 1400);
    EXPECT_FALSE(run.survivable);
}

TEST(SourceReader, MergeOfCraftedSourcesEndsWithinItsCost)
{
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(2));
    const struct {
        const char* name;
        QByteArray file;
        bool merged;
    } cases[] = {
        // The window ended with every tab's work, the merge program with SIGSEGV.
        {"an object stream whose /Length lies inside it", CraftedSources::lengthInsideItself(), true},
        // PDFium's import recursed to the end of the stack.
        {"a link's action chain of 30,000", CraftedSources::actionChain(30000), false},
        // The program's reader could not follow the file, PDFium mended it and recursed.
        {"the same in a file whose startxref is 7 bytes off",
         CraftedSources::startxrefOff(CraftedSources::actionChain(30000), 7), false},
        {"a short chain in a file whose startxref is 7 bytes off",
         CraftedSources::startxrefOff(CraftedSources::actionChain(300), 7), true},
        // Each link's destination was parsed again: minutes, gigabytes.
        {"2,000 links sharing a destination of 50,000 numbers", CraftedSources::sharedDestination(2000, 50000), true},
        {"500 links sharing a string of 3 MB", CraftedSources::sharedString(500, 3 << 20), true},
        {"an object stream inflating a thousandfold", CraftedSources::inflating(100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(dir, "source.pdf", c.file);
        const QString out = dir.filePath("out.pdf");
        PdfEditor editor;
        QString error;
        const double start = processSeconds();
        const bool merged = editor.mergeFiles({plain, source}, out, &error);
        EXPECT_LT(processSeconds() - start, 30.0) << "CPU seconds";
        EXPECT_EQ(merged, c.merged) << error.toStdString();
        if (merged) {
            EXPECT_TRUE(qpdfCheckPasses(out));
        } else {
            EXPECT_EQ(error, QStringLiteral("Failed to import pages from: source.pdf"));
        }
    }
}

TEST(SourceReader, PageOperationsRefuseImportsPdfiumCannotSurvive)
{
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(2));
    const QString chain = writeFile(dir, "chain.pdf", CraftedSources::actionChain(30000));
    const QString twoPages = writeFile(dir, "two.pdf", CraftedSources::actionChain(30000, false, true));
    const QString out = dir.filePath("out.pdf");
    const struct {
        const char* name;
        std::function<bool(PdfEditor&, QString*)> run;
        const char* error;   // empty: done
    } cases[] = {
        {"insert", [&](PdfEditor& e, QString* err) { return e.insertDocumentAt(plain, 1, chain, out, err); },
         "Failed to import source pages"},
        {"insert one page", [&](PdfEditor& e, QString* err) { return e.insertPageFrom(plain, 1, chain, 0, out, err); },
         "Failed to import source page"},
        {"extract", [&](PdfEditor& e, QString* err) { return e.extractSelectedPages(chain, {0}, out, err); },
         "Failed to import pages"},
        {"extract all",
         [&](PdfEditor& e, QString* err) { return e.extractAllPages(chain, {}, dir.filePath("all"), err) >= 0; },
         "Failed to extract page 1"},
        // No import: PDFium's save writes the chain without recursing through it.
        {"delete", [&](PdfEditor& e, QString* err) { return e.deletePages(twoPages, {1}, out, err); }, ""},
    };
    QDir(dir.path()).mkpath("all");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfEditor editor;
        QString error;
        const bool done = c.run(editor, &error);
        EXPECT_EQ(done, *c.error == 0) << error.toStdString();
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
}
