// mergeFiles and extractAllPages on generated documents (a line of text and a noise image
// of 128 x 128 pixels on each page, Flate-compressed as images in real files are, or
// uncompressed with "raw"; an outline of a chapter every ten pages with four sections
// each, as manuals have), beside the tools that do the same work: `mutool merge`,
// `qpdf --empty --pages ... --` and poppler's `pdfunite` for the merge, `pdfseparate` and
// `qpdf --split-pages` for Extract All. All in one run; prints the medians and the ratio
// to the fastest tool (targets: no more than 1.5 for the merge, 2 for Extract All). Ours
// gives the merged file one flat outline (an item for every page); `mutool merge` carries
// the inputs' outlines too, as they were; qpdf and pdfunite leave the merged file without
// one.
//
// Then the same merge of real manuals nobody here wrote, as whole processes: `velmora
// --merge OUT IN...` beside mutool and qpdf (and mergeFiles in process, for the part the
// process itself adds), for eight TeX manuals with outlines, for one manual with 45,954
// links between its pages and four with 114,454 (named destinations, as TeX writes them:
// each link must still lead to its page), and for a set in which two carry an /AcroForm
// (fields whose widgets must stay working). Each program's peak memory is shown beside
// its times (target: ours at most qpdf's), with the share of our merge spent giving the
// written file its links, fields and outline (target: at most a quarter) and how many
// links of each output lead to a page (neither peer keeps them) and the size of each
// output (target: ours at most 1.2 times qpdf's). Beside them runs
// PDFium's own part of such a merge as a whole process (bench_merge_pdfium_alone: the
// inputs read, imported and saved, nothing else): the part of our figure that no work
// of the program's own can take off, as the merge imports through PDFium. The manuals come
// with Debian's texlive-latex-extra-doc; without it those rows are skipped, saying so.
// Each whole process shows its CPU time (user and system) beside its wall-clock time, and
// each row the load average of the machine before and after it. A row whose inputs carry
// form fields says how many each merged file kept (mutool merge leaves the form behind).
// Last, a generated form file of 5,000 widgets on 500 pages merged alone, the form's
// share of the merge beside it.
// Every program of a row reads the same inputs: one untimed round first brings them all
// into the system's file cache, so no row gains from a cache an earlier row filled, and
// no program keeps a cache of its own between runs.
//
// The merge holds the PDFium mutex for the whole operation, Extract All for one page at a
// time, and page renders of open tabs wait while they hold it. A probe thread takes and
// releases the mutex over and over, as the render tasks do, and the longest wait it saw
// is printed as the longest hold.
//
// PDFium compresses every unfiltered stream when it saves, which qpdf and poppler do not:
// with "raw" images that work shows in the figures.
//
//   bench_merge [runs] [files] [pages per file] [pages to extract] [flate|raw]
//   bench_merge --manuals [runs]                           (only the rows of real manuals;
//                                                            9 runs unless given)
//   bench_merge --hostile [runs]                           (only the rows of crafted sources:
//                                                            each beside qpdf, time and peak)
//   bench_merge --profile [runs] [files] [pages per file]   (only mergeFiles, for a profiler:
//                                                            perf record -g bench_merge --profile)
//   bench_merge --form-profile [runs]                      (only mergeFiles of the generated
//                                                            form file, for a profiler; the
//                                                            files are left in place)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <string>

#include "BenchSupport.h"
#include "CraftedSources.h"
#include "PageFileUpdate.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"

namespace {

using bench::median;
using bench::ProcessCost;
using bench::runMeasured;
using bench::runTool;
using bench::timed;

constexpr int kImageSide = 128;

QByteArray ref(int object)
{
    return QByteArray::number(object) + " 0 R";
}

// The outline of a manual: "Chapter k" on every tenth page, each with "Section k.1" to
// "Section k.4" on the odd pages after it. Adds the objects and returns the outline
// dictionary's number; pageObject(p) is the object of page p.
int addManualOutline(RawPdf& pdf, int pages, const std::function<int(int)>& pageObject)
{
    const int outlines = pdf.reserve();
    std::vector<int> chapters;
    for (int first = 0; first < pages; first += 10)
        chapters.push_back(pdf.reserve());
    for (size_t c = 0; c < chapters.size(); ++c) {
        const int firstPage = int(c) * 10;
        std::vector<int> sections;
        for (int s = 1; s <= 4 && firstPage + 2 * s - 1 < pages; ++s)
            sections.push_back(pdf.reserve());
        for (size_t s = 0; s < sections.size(); ++s) {
            QByteArray body = "<< /Title (Section " + QByteArray::number(qulonglong(c + 1)) + "." +
                              QByteArray::number(qulonglong(s + 1)) + ") /Parent " + ref(chapters[c]) +
                              " /Dest [" + ref(pageObject(firstPage + 2 * int(s) + 1)) + " /XYZ null null null]";
            if (s > 0)
                body += " /Prev " + ref(sections[s - 1]);
            if (s + 1 < sections.size())
                body += " /Next " + ref(sections[s + 1]);
            pdf.set(sections[s], body + " >>");
        }
        QByteArray body = "<< /Title (Chapter " + QByteArray::number(qulonglong(c + 1)) + ") /Parent " +
                          ref(outlines) + " /Dest [" + ref(pageObject(firstPage)) + " /XYZ null null null]";
        if (c > 0)
            body += " /Prev " + ref(chapters[c - 1]);
        if (c + 1 < chapters.size())
            body += " /Next " + ref(chapters[c + 1]);
        if (!sections.empty())
            body += " /First " + ref(sections.front()) + " /Last " + ref(sections.back()) + " /Count " +
                    QByteArray::number(qulonglong(sections.size()));
        pdf.set(chapters[c], body + " >>");
    }
    pdf.set(outlines, "<< /Type /Outlines /First " + ref(chapters.front()) + " /Last " + ref(chapters.back()) +
                          " /Count " + QByteArray::number(qulonglong(chapters.size())) + " >>");
    return outlines;
}

QByteArray generateDocument(int pages, quint32 seed, const QByteArray& label, bool rawImages)
{
    // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, content, image; then
    // the outline.
    RawPdf pdf;
    QByteArray kids;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + 3 * p) + " 0 R ";
    const int outlines = 4 + 3 * pages;
    pdf.add("<< /Type /Catalog /Pages 2 0 R /Outlines " + ref(outlines) + " >>");
    pdf.add("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray pixels(kImageSide * kImageSide * 3, '\0');
    for (int p = 0; p < pages; ++p) {
        const QByteArray content = "BT /F1 14 Tf 72 740 Td (" + label + " page " + QByteArray::number(p + 1) +
                                   " of the merge benchmark) Tj ET\nq 300 0 0 300 156 300 cm /Im1 Do Q";
        for (char& b : pixels) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            b = char(seed);
        }
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                "/XObject << /Im1 " + QByteArray::number(6 + 3 * p) + " 0 R >> >> /Contents " +
                QByteArray::number(5 + 3 * p) + " 0 R >>");
        pdf.addStream({}, content);
        // qCompress puts the length before the zlib stream that /FlateDecode reads.
        const QByteArray data = rawImages ? pixels : qCompress(pixels).mid(4);
        pdf.addStream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(kImageSide) + " /Height " +
                          QByteArray::number(kImageSide) + " /ColorSpace /DeviceRGB /BitsPerComponent 8" +
                          (rawImages ? QByteArray() : QByteArray(" /Filter /FlateDecode")),
                      data);
    }
    if (addManualOutline(pdf, pages, [](int p) { return 4 + 3 * p; }) != outlines)
        qFatal("bench_merge: the outline is not where the catalogue says");
    return pdf.build(1);
}

// A form of many fields, as a manual of forms has them: on each page a line of text and
// fieldsPerPage text fields (each its own widget, drawn by an appearance stream) and one
// pair of check boxes under a parent field; the form's default resources and appearance.
QByteArray generateFormDocument(int pages, int fieldsPerPage)
{
    RawPdf pdf;
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    const int form = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int look = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 16] /Resources << /Font << /Helv " +
                                       ref(font) + " >> >>",
                                   "/Tx BMC q BT /Helv 10 Tf 0 g 2 4 Td (value) Tj ET Q EMC");
    const int on = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 12 12]", "0 g 2 2 8 8 re f");
    const int off = pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 12 12]", "0 G 0.5 0.5 11 11 re S");
    QByteArray kids;
    QByteArray fields;
    for (int p = 0; p < pages; ++p) {
        const int content = pdf.addStream({}, "BT /F1 12 Tf 72 760 Td (Form page " + QByteArray::number(p + 1) +
                                                   ") Tj ET");
        const int page = pdf.reserve();
        QByteArray annots;
        for (int f = 0; f < fieldsPerPage; ++f) {
            const QByteArray y = QByteArray::number(700 - 40 * f);
            const int field = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (p" + QByteArray::number(p + 1) +
                                      "f" + QByteArray::number(f + 1) +
                                      ") /V (value) /DA (/Helv 10 Tf 0 g) /F 4 /Rect [72 " +
                                      y + " 272 " + QByteArray::number(716 - 40 * f) + "] /P " + ref(page) +
                                      " /AP << /N " + ref(look) + " >> >>");
            annots += ref(field) + " ";
            fields += ref(field) + " ";
        }
        const int parent = pdf.reserve();
        QByteArray boxes;
        for (int b = 0; b < 2; ++b) {
            const int box = pdf.add("<< /Type /Annot /Subtype /Widget /Parent " + ref(parent) + " /F 4 /Rect [" +
                                    QByteArray::number(300 + 20 * b) + " 100 " + QByteArray::number(312 + 20 * b) +
                                    " 112] /P " + ref(page) + " /AS /Off /AP << /N << /Yes " + ref(on) + " /Off " +
                                    ref(off) + " >> >> >>");
            boxes += ref(box) + " ";
            annots += ref(box) + " ";
        }
        pdf.set(parent, "<< /FT /Btn /T (choice" + QByteArray::number(p + 1) + ") /V /Off /Kids [" + boxes + "] >>");
        fields += ref(parent) + " ";
        pdf.set(page, "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                          ref(font) + " >> >> /Contents " + ref(content) + " /Annots [" + annots + "] >>");
        kids += ref(page) + " ";
    }
    pdf.set(tree, "<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    pdf.set(form, "<< /Fields [" + fields + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv " + ref(font) + " >> >> >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " /AcroForm " + ref(form) + " >>");
    return pdf.build(catalog);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Takes and releases the PDFium mutex in a loop and keeps the longest wait.
class MutexProbe
{
public:
    MutexProbe()
    {
        m_thread = QThread::create([this] {
            while (!m_stop.load()) {
                QElapsedTimer wait;
                wait.start();
                pdfiumMutex()->lock();
                const qint64 waited = wait.nsecsElapsed();
                pdfiumMutex()->unlock();
                if (waited > m_longest.load())
                    m_longest.store(waited);
                m_rounds.fetch_add(1);
                // Leaves the mutex free between tries, as renders do between slices.
                QThread::usleep(200);
            }
        });
        m_thread->start();
    }
    ~MutexProbe()
    {
        m_stop.store(true);
        m_thread->wait();
        delete m_thread;
    }
    void reset() { m_longest.store(0); }
    // The longest wait so far, once the probe has taken the mutex again: the wait that a
    // hold just ended was causing is only known then.
    double longestMs() const
    {
        const qint64 rounds = m_rounds.load();
        while (m_rounds.load() == rounds)
            QThread::yieldCurrentThread();
        return m_longest.load() / 1e6;
    }

private:
    QThread* m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longest{0};
    std::atomic<qint64> m_rounds{0};
};

struct Series
{
    Series(const char* n, std::function<bool()> w, std::function<void()> c)
        : name(n), work(std::move(w)), cleanup(std::move(c))
    {
    }
    const char* name;
    std::function<bool()> work;
    std::function<void()> cleanup;   // before each run, untimed
    std::vector<double> ms;
    double longestHoldMs = 0;   // ours only
};

// The targets: ours over the fastest peer, and (when above 0) the longest hold.
void report(const char* title, std::vector<Series>& series, double ratioTarget, double holdTargetMs)
{
    std::printf("%s\n", title);
    double fastestPeer = 0;
    for (size_t i = 1; i < series.size(); ++i) {
        const double m = median(series[i].ms);
        fastestPeer = fastestPeer == 0 ? m : std::min(fastestPeer, m);
    }
    for (size_t i = 0; i < series.size(); ++i)
        std::printf("  %-36s %9.1f ms\n", series[i].name, median(series[i].ms));
    std::printf("  %-36s %9.2f   (target <= %.2f)\n", "ours / fastest peer", median(series[0].ms) / fastestPeer,
                ratioTarget);
    std::printf("  %-36s %9.1f ms", "longest PDFium mutex hold (ours)", series[0].longestHoldMs);
    if (holdTargetMs > 0)
        std::printf("   (target < %.0f ms)", holdTargetMs);
    std::printf("\n");
}

void measure(std::vector<Series>& series, int runs, MutexProbe& probe, bool* ok)
{
    for (int r = 0; r < runs && *ok; ++r) {
        for (size_t i = 0; i < series.size(); ++i) {
            if (series[i].cleanup)
                series[i].cleanup();
            if (i == 0)
                probe.reset();
            series[i].ms.push_back(timed(series[i].work, ok));
            if (i == 0)
                series[i].longestHoldMs = std::max(series[i].longestHoldMs, probe.longestMs());
        }
    }
}

void emptyFolder(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}


// The system's load average over the last minute; -1 when unknown.
double loadAverage()
{
    double load = -1;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

// The real manuals of a row, from Debian's texlive-latex-extra-doc.
const char* const kManualFolder = "/usr/share/doc/texlive-doc/latex/";
const char* const kOutlinedManuals[] = {
    "fvextra/fvextra.pdf",       "hyperxmp/hyperxmp.pdf",     "keyfloat/keyfloat.pdf",
    "exam/examdoc.pdf",          "mathastext/mathastext.pdf", "fmtcount/fmtcount.pdf",
    "tabularray/tabularray.pdf", "datatool/datatool-user.pdf",
};
// Manuals with thousands of links between their pages (named destinations, as TeX
// writes them): the first alone has 45,954 on 1,049 pages.
const char* const kLinkedManuals[] = {
    "glossaries-extra/glossaries-extra-manual.pdf",
    "glossaries/glossaries-user.pdf",
    "glossaries/glossaries-code.pdf",
    "gmutils/gmutils.pdf",
};
// Two manuals with form fields (hyperref's /AcroForm) among six with outlines only.
const char* const kFormManuals[] = {
    "forms16be/doc/forms16be-man.pdf", "eq-pin2corr/doc/eqpin2corrman.pdf", "fvextra/fvextra.pdf",
    "hyperxmp/hyperxmp.pdf",           "keyfloat/keyfloat.pdf",             "exam/examdoc.pdf",
    "mathastext/mathastext.pdf",       "fmtcount/fmtcount.pdf",
};

// The full paths of the manuals, or an empty list (with the first missing one named) when
// one is not installed.
template <size_t N>
QStringList manuals(const char* const (&names)[N])
{
    QStringList paths;
    for (const char* name : names) {
        const QString path = QLatin1String(kManualFolder) + QLatin1String(name);
        if (!QFileInfo::exists(path)) {
            std::printf("  skipped: %s is not installed (Debian package texlive-latex-extra-doc)\n",
                        qPrintable(path));
            return {};
        }
        paths << path;
    }
    return paths;
}

int pageCount(const QStringList& paths)
{
    int pages = 0;
    for (const QString& path : paths) {
        QByteArray info;
        if (!runTool("pdfinfo", {path}, &info))
            return -1;
        for (const QByteArray& line : info.split('\n'))
            if (line.startsWith("Pages:"))
                pages += line.mid(6).trimmed().toInt();
    }
    return pages;
}

// The links of a file that lead to one of its pages, as qpdf reads the file: a link's
// /Dest, or its GoTo action's /D, an explicit destination or a name the file's name tree
// (every leaf) or /Dests dictionary defines; -1 when qpdf cannot read the file.
int linksToPages(const QString& path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        std::set<QPDFObjGen> pages;
        for (QPDFObjectHandle page : pdf.getAllPages())
            pages.insert(page.getObjGen());
        std::map<std::string, QPDFObjectHandle> names;
        QPDFObjectHandle tree = pdf.getRoot().getKey("/Names");
        if (tree.isDictionary() && tree.getKey("/Dests").isDictionary())
            for (auto [name, dest] : QPDFNameTreeObjectHelper(tree.getKey("/Dests"), pdf))
                names.emplace(name, dest);
        QPDFObjectHandle dests = pdf.getRoot().getKey("/Dests");
        int count = 0;
        for (QPDFObjectHandle page : pdf.getAllPages()) {
            QPDFObjectHandle annots = page.getKey("/Annots");
            for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k) {
                QPDFObjectHandle link = annots.getArrayItem(k);
                if (!link.isDictionary() || !link.getKey("/Subtype").isNameAndEquals("/Link"))
                    continue;
                QPDFObjectHandle dest = link.getKey("/Dest");
                if (dest.isNull() && link.getKey("/A").getKey("/S").isNameAndEquals("/GoTo"))
                    dest = link.getKey("/A").getKey("/D");
                for (int step = 0; step < 4; ++step) {
                    if (dest.isString() && names.count(dest.getUTF8Value()))
                        dest = names[dest.getUTF8Value()];
                    else if (dest.isName() && dests.isDictionary())
                        dest = dests.getKey(dest.getName());
                    if (dest.isDictionary())
                        dest = dest.getKey("/D");
                }
                if (dest.isArray() && dest.getArrayNItems() > 0 && pages.count(dest.getArrayItem(0).getObjGen()))
                    ++count;
            }
        }
        return count;
    } catch (const std::exception&) {
        return -1;
    }
}

// The form fields of a merged file as qpdf reads them (one entry per widget); -1 when
// qpdf cannot say.
int formFieldCount(const QString& path)
{
    QByteArray json;
    if (!runTool("qpdf", {"--json", "--json-key=acroform", path}, &json))
        return -1;
    return int(QJsonDocument::fromJson(json).object().value("acroform").toObject().value("fields").toArray().size());
}

// One merge of real manuals: the whole process of ours, ours in process and the peers,
// measured in turns after an untimed round. Each whole process shows its CPU time and
// its peak memory (its largest resident set) beside its wall-clock time.
void mergeManuals(const char* title, const QStringList& inputs, const QString& folder, PdfEditor& editor, int runs,
                  MutexProbe& probe, bool* ok)
{
    if (inputs.isEmpty())
        return;
    const QString merged = folder + QStringLiteral("/manuals-ours.pdf");
    struct Program {
        const char* name;
        QString program;
        QStringList args;
        std::vector<double> ms;
        std::vector<double> cpuMs;
        std::vector<double> peakMiB;
    };
    std::vector<Program> programs = {
        {"velmora --merge (whole process)", QStringLiteral(VELMORA_APP),
         QStringList{"--merge", folder + "/manuals-process.pdf"} + inputs, {}, {}, {}},
        {"mutool merge", QStringLiteral("mutool"), QStringList{"merge", "-o", folder + "/manuals-mutool.pdf"} + inputs,
         {}, {}, {}},
        {"qpdf --empty --pages ... --", QStringLiteral("qpdf"),
         QStringList{"--empty", "--pages"} + inputs + QStringList{"--", folder + "/manuals-qpdf.pdf"}, {}, {}, {}},
        {"PDFium import and save alone", QStringLiteral(PDFIUM_ALONE),
         QStringList{folder + "/manuals-pdfium.pdf"} + inputs, {}, {}, {}},
    };
    std::vector<double> updateShare;
    Series inProcess{"mergeFiles (in process)", [&] {
                         QString error;
                         QElapsedTimer clock;
                         clock.start();
                         const qint64 spentBefore = PageFileUpdate::nanosecondsSpent();
                         const bool done = editor.mergeFiles(inputs, merged, &error);
                         updateShare.push_back(double(PageFileUpdate::nanosecondsSpent() - spentBefore) /
                                               double(clock.nsecsElapsed()));
                         if (!done)
                             std::fprintf(stderr, "mergeFiles failed: %s\n", qPrintable(error));
                         return done;
                     }, nullptr};
    // Other work on the machine shows in the wall-clock figures: the load beside them says
    // how much.
    const double loadBefore = loadAverage();
    // The untimed round: every input in the file cache for every program alike.
    for (Program& p : programs)
        *ok = runMeasured(p.program, p.args).ok && *ok;
    (void)inProcess.work();
    for (int r = 0; r < runs && *ok; ++r) {
        for (Program& p : programs) {
            QElapsedTimer clock;
            clock.start();
            const ProcessCost cost = runMeasured(p.program, p.args);
            p.ms.push_back(bench::elapsedMs(clock));
            p.cpuMs.push_back(cost.cpuMs);
            p.peakMiB.push_back(cost.peakKiB / 1024.0);
            *ok = cost.ok && *ok;
        }
        probe.reset();
        inProcess.ms.push_back(timed(inProcess.work, ok));
        inProcess.longestHoldMs = std::max(inProcess.longestHoldMs, probe.longestMs());
    }
    if (!*ok)
        return;
    char heading[200];
    qint64 bytes = 0;
    for (const QString& path : inputs)
        bytes += QFileInfo(path).size();
    std::snprintf(heading, sizeof heading, "%s: %lld files, %d pages, %.1f MiB", title, qlonglong(inputs.size()),
                  pageCount(inputs), bytes / (1024.0 * 1024.0));
    std::printf("%s (load average %.1f before, %.1f after)\n", heading, loadBefore, loadAverage());
    for (const Program& p : programs)
        std::printf("  %-36s %9.1f ms   CPU %7.1f ms   peak %7.1f MiB\n", p.name, median(p.ms), median(p.cpuMs),
                    median(p.peakMiB));
    const double fastestPeer = std::min(median(programs[1].ms), median(programs[2].ms));
    const double fastestPeerCpu = std::min(median(programs[1].cpuMs), median(programs[2].cpuMs));
    std::printf("  %-36s %9.2f   CPU %7.2f   (target <= 1.50)\n", "ours / fastest peer", median(programs[0].ms) / fastestPeer,
                median(programs[0].cpuMs) / fastestPeerCpu);
    std::printf("  %-36s %9.2f   (target <= 1.00)\n", "ours / qpdf, peak memory",
                median(programs[0].peakMiB) / median(programs[2].peakMiB));
    std::printf("  %-36s %9.2f   CPU %7.2f   (the part no work of ours can take off)\n", "PDFium alone / fastest peer",
                median(programs[3].ms) / fastestPeer, median(programs[3].cpuMs) / fastestPeerCpu);
    std::printf("  %-36s %9.2f   (target <= 0.25)\n", "links, fields, outline / whole merge",
                median(updateShare));
    std::printf("  %-36s %9.1f ms   (%.2f of the fastest peer; longest PDFium mutex hold %.1f ms)\n", inProcess.name,
                median(inProcess.ms), median(inProcess.ms) / fastestPeer, inProcess.longestHoldMs);
    const auto mib = [&folder](const char* name) { return QFileInfo(folder + "/" + name).size() / (1024.0 * 1024.0); };
    std::printf("  %-36s ours %.2f MiB, mutool %.2f, qpdf %.2f: ours / qpdf %.2f (target <= 1.20)\n", "merged file size",
                mib("manuals-process.pdf"), mib("manuals-mutool.pdf"), mib("manuals-qpdf.pdf"),
                mib("manuals-process.pdf") / mib("manuals-qpdf.pdf"));
    // Not every program keeps the inputs' links and fields working: say what each output holds.
    std::printf("  %-36s ours %d, mutool %d, qpdf %d\n", "links that lead to a page",
                linksToPages(folder + "/manuals-process.pdf"), linksToPages(folder + "/manuals-mutool.pdf"),
                linksToPages(folder + "/manuals-qpdf.pdf"));
    const int oursFields = formFieldCount(folder + "/manuals-process.pdf");
    if (oursFields > 0)
        std::printf("  %-36s ours %d, mutool %d, qpdf %d\n", "form fields in the merged file", oursFields,
                    formFieldCount(folder + "/manuals-mutool.pdf"), formFieldCount(folder + "/manuals-qpdf.pdf"));
}

// One generated form file of many fields, its objects in object streams as TeX writes
// them, merged alone: how much of the merge the form's fields take.
void mergeFormFile(const QString& folder, PdfEditor& editor, int runs, MutexProbe& probe, bool* ok)
{
    const int pages = 500, fieldsPerPage = 8;
    const QString plain = folder + QStringLiteral("/form-plain.pdf");
    const QString form = folder + QStringLiteral("/form.pdf");
    if (!writeFile(plain, generateFormDocument(pages, fieldsPerPage)) ||
        !runTool("qpdf", {"--object-streams=generate", plain, form})) {
        *ok = false;
        return;
    }
    char title[120];
    std::snprintf(title, sizeof title, "merge of one generated form file with %d widgets alone",
                  pages * (fieldsPerPage + 2));
    mergeManuals(title, {form}, folder, editor, runs, probe, ok);
}

}  // namespace

// The merge of a generated document of a hundred pages with each crafted source that once
// made the program's reader (or PDFium's import behind it) crash or run without bound,
// as whole processes: `velmora --merge` beside `qpdf --empty --pages`, CPU time and peak
// memory (target: each source under 200 KB at most 2 s of CPU and 512 MiB; "refused" when
// the merge says it cannot import the source, as it must for what PDFium cannot survive).
void mergeHostile(const QString& folder, int runs, bool* ok)
{
    const QString plain = folder + "/plain.pdf";
    if (!writeFile(plain, generateDocument(100, 0x51ed270bu, "Plain", false))) {
        *ok = false;
        return;
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } shapes[] = {
        {"object stream whose /Length lies inside it", CraftedSources::lengthInsideItself()},
        {"link action chain of 30,000", CraftedSources::actionChain(30000)},
        {"dropped action chain of 20,000", CraftedSources::actionChain(20000, true)},
        {"10,000 links, one destination of 100,000", CraftedSources::sharedDestination(10000, 100000)},
        {"2,000 links, one string of 10 MB", CraftedSources::sharedString(2000, 10 << 20)},
        {"name-tree leaf of 1,000,000 pairs", CraftedSources::nameLeaf(1000000)},
        {"object stream inflating to 180 MB", CraftedSources::inflating(180)},
    };
    std::printf("\nmerge of a 100-page document with a crafted source, whole processes (median of %d)\n", runs);
    for (const auto& shape : shapes) {
        const QString source = folder + "/crafted.pdf";
        if (!writeFile(source, shape.bytes)) {
            *ok = false;
            return;
        }
        std::printf("  %s (%.0f KB)\n", shape.name, shape.bytes.size() / 1000.0);
        const struct {
            const char* name;
            QString program;
            QStringList args;
        } programs[] = {
            {"velmora --merge", QStringLiteral(VELMORA_APP), {"--merge", folder + "/ours.pdf", plain, source}},
            {"qpdf --empty --pages", QStringLiteral("qpdf"), {"--empty", "--pages", plain, source, "--", folder + "/qpdf.pdf"}},
        };
        for (const auto& p : programs) {
            std::vector<double> cpu;
            std::vector<double> peak;
            bool done = true;
            for (int r = 0; r < runs; ++r) {
                const ProcessCost cost = runMeasured(p.program, p.args);
                done = done && cost.ok;
                cpu.push_back(cost.cpuMs);
                peak.push_back(cost.peakKiB / 1024.0);
            }
            std::printf("    %-24s CPU %8.1f ms   peak %7.1f MiB%s\n", p.name, median(cpu), median(peak),
                        done ? "" : "   refused");
        }
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool profile = argc > 1 && qstrcmp(argv[1], "--profile") == 0;
    const bool manualsOnly = argc > 1 && qstrcmp(argv[1], "--manuals") == 0;
    const bool hostileOnly = argc > 1 && qstrcmp(argv[1], "--hostile") == 0;
    const bool formProfile = argc > 1 && qstrcmp(argv[1], "--form-profile") == 0;
    if (profile || manualsOnly || hostileOnly || formProfile) {
        --argc;
        ++argv;
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // A whole process on a shared machine varies more from run to run than the work in
    // process (by a fifth and more here): the rows of real manuals take the median of
    // more runs unless a count is given.
    const int manualRuns = argc > 1 ? runs : 9;
    const int files = argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    const int pagesPerFile = argc > 3 ? std::max(1, atoi(argv[3])) : 100;
    const int extractPages = argc > 4 ? std::max(1, atoi(argv[4])) : 500;
    const bool rawImages = argc > 5 && qstrcmp(argv[5], "raw") == 0;

    for (const char* tool : {"mutool", "qpdf", "pdfunite", "pdfseparate"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is not installed\n", tool);
            return 1;
        }
    }

    // The merge mode of the program runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (hostileOnly) {
        bool ok = true;
        mergeHostile(dir.path(), argc > 1 ? runs : 3, &ok);
        return ok ? 0 : 1;
    }
    if (formProfile) {
        // The files stay, for a look at what the merge wrote.
        dir.setAutoRemove(false);
        std::printf("files in %s\n", qPrintable(dir.path()));
        const QString plain = dir.filePath(QStringLiteral("form-plain.pdf"));
        const QString form = dir.filePath(QStringLiteral("form.pdf"));
        if (!writeFile(plain, generateFormDocument(500, 8)) ||
            !runTool("qpdf", {"--object-streams=generate", plain, form}))
            return 1;
        PdfiumLibraryScope pdfium;
        PdfEditor editor;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) {
            const qint64 spentBefore = PageFileUpdate::nanosecondsSpent();
            const double ms = timed([&] { return editor.mergeFiles({form}, dir.filePath("merged.pdf"), nullptr); }, &ok);
            std::printf("mergeFiles %.1f ms, of which the update %.1f ms\n", ms,
                        double(PageFileUpdate::nanosecondsSpent() - spentBefore) / 1e6);
        }
        return ok ? 0 : 1;
    }
    if (manualsOnly) {
        PdfiumLibraryScope pdfium;
        PdfEditor editor;
        MutexProbe probe;
        bool ok = true;
        std::printf("median of %d runs\n", manualRuns);
        mergeManuals("merge of manuals with outlines", manuals(kOutlinedManuals), dir.path(), editor, manualRuns,
                     probe, &ok);
        const QStringList linked = manuals(kLinkedManuals);
        mergeManuals("merge of one manual with thousands of links", linked.mid(0, 1), dir.path(), editor, manualRuns,
                     probe, &ok);
        mergeManuals("merge of manuals with thousands of links", linked, dir.path(), editor, manualRuns, probe, &ok);
        mergeManuals("merge of manuals, two with an /AcroForm", manuals(kFormManuals), dir.path(), editor,
                     manualRuns, probe, &ok);
        mergeFormFile(dir.path(), editor, manualRuns, probe, &ok);
        return ok ? 0 : 1;
    }
    QStringList inputs;
    qint64 mergeBytes = 0;
    for (int f = 0; f < files; ++f) {
        const QString path = dir.filePath(QStringLiteral("in-%1.pdf").arg(f + 1, 2, 10, QLatin1Char('0')));
        const QByteArray bytes = generateDocument(pagesPerFile, 0x9e3779b9u + f, "File " + QByteArray::number(f + 1),
                                                  rawImages);
        if (!writeFile(path, bytes))
            return 1;
        mergeBytes += bytes.size();
        inputs.append(path);
    }
    PdfiumLibraryScope pdfium;
    PdfEditor editor;
    bool ok = true;
    const QString merged = dir.filePath(QStringLiteral("merged.pdf"));
    if (profile) {
        for (int r = 0; r < runs && ok; ++r)
            std::printf("mergeFiles %.1f ms\n", timed([&] { return editor.mergeFiles(inputs, merged, nullptr); }, &ok));
        return ok ? 0 : 1;
    }

    const QString big = dir.filePath(QStringLiteral("big.pdf"));
    const QByteArray bigBytes = generateDocument(extractPages, 0x2545f491u, "Big", rawImages);
    if (!writeFile(big, bigBytes))
        return 1;
    MutexProbe probe;
    std::vector<Series> merge = {
        {"mergeFiles", [&] {
             QString error;
             const bool done = editor.mergeFiles(inputs, merged, &error);
             if (!done)
                 std::fprintf(stderr, "mergeFiles failed: %s\n", qPrintable(error));
             return done;
         }, nullptr},
        {"mutool merge", [&] {
             return runTool("mutool", QStringList{"merge", "-o", dir.filePath("mutool.pdf")} + inputs);
         }, nullptr},
        {"qpdf --empty --pages ... --", [&] {
             return runTool("qpdf", QStringList{"--empty", "--pages"} + inputs + QStringList{"--", dir.filePath("qpdf.pdf")});
         }, nullptr},
        {"pdfunite", [&] { return runTool("pdfunite", inputs + QStringList{dir.filePath("unite.pdf")}); }, nullptr},
    };
    measure(merge, runs, probe, &ok);

    const QString oursDir = dir.filePath("ours"), separateDir = dir.filePath("separate"), splitDir = dir.filePath("split");
    std::vector<Series> extract = {
        {"extractAllPages", [&] {
             QString error;
             const int written = editor.extractAllPages(big, {}, oursDir, &error);
             if (written != extractPages)
                 std::fprintf(stderr, "extractAllPages failed: %s\n", qPrintable(error));
             return written == extractPages;
         }, [&] { emptyFolder(oursDir); }},
        {"pdfseparate in.pdf p-%d.pdf", [&] { return runTool("pdfseparate", {big, separateDir + "/p-%d.pdf"}); },
         [&] { emptyFolder(separateDir); }},
        {"qpdf --split-pages", [&] { return runTool("qpdf", {"--split-pages", big, splitDir + "/p.pdf"}); },
         [&] { emptyFolder(splitDir); }},
    };
    measure(extract, runs, probe, &ok);
    if (!ok)
        return 1;

    std::printf("median of %d runs; images %s\n", runs, rawImages ? "uncompressed" : "Flate-compressed");
    char title[160];
    std::snprintf(title, sizeof title, "merge: %d files of %d pages, %.1f MiB in all", files, pagesPerFile,
                  mergeBytes / (1024.0 * 1024.0));
    report(title, merge, 1.5, 0);
    const auto mib = [&dir](const char* name) { return QFileInfo(dir.filePath(name)).size() / (1024.0 * 1024.0); };
    std::printf("  %-36s ours %.2f MiB, mutool %.2f, qpdf %.2f, pdfunite %.2f\n", "merged file size",
                mib("merged.pdf"), mib("mutool.pdf"), mib("qpdf.pdf"), mib("unite.pdf"));
    std::snprintf(title, sizeof title, "extract all: %d pages, %.1f MiB", extractPages,
                  bigBytes.size() / (1024.0 * 1024.0));
    report(title, extract, 2.0, 1000);
    std::printf("real manuals: median of %d runs\n", manualRuns);
    const QStringList linked = manuals(kLinkedManuals);
    mergeManuals("merge of one manual with thousands of links", linked.mid(0, 1), dir.path(), editor, manualRuns,
                 probe, &ok);
    mergeManuals("merge of manuals with thousands of links", linked, dir.path(), editor, manualRuns, probe, &ok);
    mergeManuals("merge of manuals with outlines", manuals(kOutlinedManuals), dir.path(), editor, manualRuns, probe,
                 &ok);
    mergeManuals("merge of manuals, two with an /AcroForm", manuals(kFormManuals), dir.path(), editor, manualRuns,
                 probe, &ok);
    mergeFormFile(dir.path(), editor, manualRuns, probe, &ok);
    return ok ? 0 : 1;
}
