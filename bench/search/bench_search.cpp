// Full-text search over a generated 1000-page text document: time to the first hit and
// to the end, pages per second and the longest hold of the PDFium mutex, beside the same
// query through poppler's pdftotext piped to a plain search of its text. Wall and CPU
// time are both printed: on a loaded machine the CPU figures are the steadier ones.
//
// Two more figures put the ratio in proportion: a search of a document just opened,
// timed from the open (pdftotext opens the file anew each run), and PDFium's own share,
// each page and its text page loaded and closed with nothing searched, which is the
// least any search through PDFium can take.
//
//   bench_search [pages] [runs] [query]     (a common query shows the cost of many hits)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include "BenchSupport.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TextSearch.h"
#include "RawPdf.h"

namespace {

using bench::elapsedMs;
using bench::median;
using bench::runTool;

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                              "adipiscing", "elit", "sed", "do", "eiusmod", "tempor",
                              "incididunt", "ut", "labore", "et", "dolore", "magna"};
const QString kQueryWord = QStringLiteral("quarterly");
QString searchedFor = kQueryWord;   // the third argument, when given
constexpr double kGoal = 0.80;

double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
         + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A text document written byte by byte: 45 lines of 10 pt Helvetica per page, the query
// word once per page at a line that moves with the page number.
QByteArray textDocument(int pages)
{
    RawPdf pdf;
    QByteArray kids;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + 2 * p) + " 0 R ";
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    unsigned seed = 12345;
    for (int p = 0; p < pages; ++p) {
        QByteArray content = "BT /F1 10 Tf 12 TL 56 760 Td\n";
        for (int line = 0; line < 45; ++line) {
            QByteArray text;
            for (int w = 0; w < 12; ++w) {
                seed = seed * 1103515245u + 12345u;
                text += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
                text += ' ';
            }
            if (line == p % 45)
                text += kQueryWord.toLatin1() + " report";
            content += "(" + text + ") Tj T*\n";
        }
        content += "ET";
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                "/F1 3 0 R >> >> /Contents " + QByteArray::number(5 + 2 * p) + " 0 R >>");
        pdf.addStream({}, content);
    }
    return pdf.build(1);
}

struct Run
{
    double firstHitMs = 0;
    double totalMs = 0;
    double cpuMs = 0;
    int hits = 0;
};

Run searchOnce(TextSearch& search, PdfDocument& doc)
{
    Run run;
    QElapsedTimer clock;
    QEventLoop loop;
    bool first = true;
    auto onFound = QObject::connect(&search, &TextSearch::found, [&] {
        if (first)
            run.firstHitMs = elapsedMs(clock);
        first = false;
    });
    auto onDone = QObject::connect(&search, &TextSearch::searchComplete, [&](int total) {
        run.totalMs = elapsedMs(clock);
        run.hits = total;
        loop.quit();
    });
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    clock.start();
    search.search(&doc, searchedFor, Qt::CaseInsensitive);
    loop.exec();
    run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    QObject::disconnect(onFound);
    QObject::disconnect(onDone);
    return run;
}

// A document opened for this search alone, timed from the open to the end of the search.
double openAndSearchMs(TextSearch& search, const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    PdfDocument doc;
    if (!doc.open(path))
        return -1;
    searchOnce(search, doc);
    const double ms = elapsedMs(clock);
    search.cancelAndWait(&doc);
    return ms;
}

// Every page through the search's own page function: the whole call holds the lock.
double longestHoldMs(PdfDocument& doc)
{
    double longest = 0;
    for (int p = 0; p < doc.pageCount(); ++p) {
        QElapsedTimer t;
        t.start();
        TextSearch::searchPage(doc.handle(), p, searchedFor, Qt::CaseInsensitive);
        longest = std::max(longest, elapsedMs(t));
    }
    return longest;
}

// What any search through PDFium must pay: each page and its text page loaded and closed,
// nothing searched.
double textPagesOnlyMs(PdfDocument& doc)
{
    QElapsedTimer clock;
    clock.start();
    for (int p = 0; p < doc.pageCount(); ++p) {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(doc.handle(), p));
        pdfium::ScopedTextPage text(page ? FPDFText_LoadPage(page.get()) : nullptr);
    }
    return elapsedMs(clock);
}

// pdftotext writes the whole text to a pipe; we count the query in it. Its CPU time is
// the child's (counted once it has been waited for) plus our count.
bool peerOnce(const QString& pdftotext, const QString& path, double* ms, double* cpu,
              int* hits)
{
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN) + cpuMs(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    QByteArray text;
    if (!runTool(pdftotext, {QStringLiteral("-q"), path, QStringLiteral("-")}, &text, 120000))
        return false;
    *hits = int(QString::fromUtf8(text).count(searchedFor, Qt::CaseInsensitive));
    *ms = elapsedMs(clock);
    *cpu = cpuMs(RUSAGE_CHILDREN) + cpuMs(RUSAGE_SELF) - cpuBefore;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (argc > 3)
        searchedFor = QString::fromLocal8Bit(argv[3]);

    PdfiumLibraryScope pdfium;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("search-bench.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(textDocument(pages)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();

    PdfDocument doc;
    if (!doc.open(path)) {
        std::fprintf(stderr, "cannot open the generated document\n");
        return 1;
    }

    TextSearch search;
    searchOnce(search, doc);   // warm-up: fonts and file cache
    std::vector<double> first, total, cpu, fresh, textPagesOnly;
    int hits = 0;
    for (int i = 0; i < runs; ++i) {
        const Run r = searchOnce(search, doc);
        first.push_back(r.firstHitMs);
        total.push_back(r.totalMs);
        cpu.push_back(r.cpuMs);
        hits = r.hits;
    }
    const double hold = longestHoldMs(doc);
    for (int i = 0; i < runs; ++i) {
        fresh.push_back(openAndSearchMs(search, path));
        if (fresh.back() < 0) {
            std::fprintf(stderr, "cannot reopen the generated document\n");
            return 1;
        }
        textPagesOnly.push_back(textPagesOnlyMs(doc));
    }

    std::printf("bench_search: %d pages, query \"%s\", median of %d runs\n\n", pages,
                qPrintable(searchedFor), runs);
    std::printf("%-34s %12s\n", "measure", "value");
    std::printf("%-34s %12.2f\n", "first hit (ms)", median(first));
    std::printf("%-34s %12.2f\n", "complete (ms)", median(total));
    std::printf("%-34s %12.2f\n", "complete, CPU (ms)", median(cpu));
    std::printf("%-34s %12.0f\n", "pages per second", pages / (median(total) / 1000.0));
    std::printf("%-34s %12.2f\n", "longest PDFium mutex hold (ms)", hold);
    std::printf("%-34s %12d\n", "hits", hits);
    std::printf("%-34s %12.2f\n", "open + search, new document (ms)", median(fresh));
    std::printf("%-34s %12.2f\n", "PDFium text pages only (ms)", median(textPagesOnly));

    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) {
        std::printf("\npdftotext not found: no peer comparison\n");
        return 0;
    }
    std::vector<double> peer, peerCpu;
    int peerHits = 0;
    for (int i = 0; i < runs; ++i) {
        double ms = 0, cpuMs = 0;
        if (!peerOnce(pdftotext, path, &ms, &cpuMs, &peerHits)) {
            std::printf("\npdftotext failed: no peer comparison\n");
            return 0;
        }
        peer.push_back(ms);
        peerCpu.push_back(cpuMs);
    }
    std::printf("%-34s %12.2f\n", "peer: pdftotext | search (ms)", median(peer));
    std::printf("%-34s %12.2f\n", "peer: same, CPU (ms)", median(peerCpu));
    std::printf("%-34s %12d\n", "peer hits", peerHits);
    const double ratio = median(total) / median(peer);
    std::printf("%-34s %12.2f  (goal <= %.2f: %s)\n", "ratio ours / peer", ratio, kGoal,
                ratio <= kGoal ? "met" : "missed");
    std::printf("%-34s %12.2f\n", "ratio ours / peer, CPU", median(cpu) / median(peerCpu));
    std::printf("%-34s %12.2f\n", "ratio new document / peer", median(fresh) / median(peer));
    std::printf("%-34s %12.2f\n", "ratio PDFium text pages / peer",
                median(textPagesOnly) / median(peer));
    return 0;
}
