/*
 * Runs command-line PDF tools on a file and turns their output into Qt values, and also handles
 * raw PDF bytes directly. The tool-based functions go through run(), which finds the program,
 * waits for it and captures both output streams; each caller then judges the exit code and parses
 * the text. Failures are recorded in the current GoogleTest test without ending it, so callers
 * still get an empty or false result to cope with. Two functions need no tool: one reads the
 * subsections of a cross-reference table, the other writes a file whose table has several.
 */
#include "PdfOracle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace pdforacle {

namespace {

struct Run {
    bool ran = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Generous: a test machine shared by several builds can be slow, and a hang still ends.
constexpr int kToolTimeoutMs = 120000;

// On a missing program, a failed start or a timeout the result keeps ran false and exitCode -1,
// and a test failure is recorded here. A nonzero exit code is not treated as a failure at this
// level, because its meaning differs by tool.
Run run(const QString& program, const QStringList& args)
{
    Run r;
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        ADD_FAILURE() << program.toStdString() << " is not installed (see deps/apt-packages.txt)";
        return r;
    }
    QProcess p;
    p.start(exe, args);
    if (!p.waitForStarted() || !p.waitForFinished(kToolTimeoutMs)) {
        // After the kill, the second wait lets the process end before the QProcess object is
        // destroyed.
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not run to its end: " << p.errorString().toStdString();
        return r;
    }
    // A crashed process has no meaningful exit code, so callers look at ran before exitCode.
    r.ran = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Poppler counts pages from 1, so index 4 becomes "-f 5 -l 5". A negative index gives no
// arguments, which makes the tool take the whole file.
QStringList pageRange(int pageIndex)
{
    if (pageIndex < 0)
        return {};
    const QString n = QString::number(pageIndex + 1);
    return {QStringLiteral("-f"), n, QStringLiteral("-l"), n};
}

}  // namespace

bool qpdfCheck(const QString& path, QString* report)
{
    const Run r = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (report)
        *report = QString::fromUtf8(r.out + r.err);
    // Exit status 0 is a clean file; 3 means warnings, 2 errors.
    return r.ran && r.exitCode == 0;
}

QJsonObject qpdfObjects(const QString& path)
{
    const Run r = run(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"),
                                               QStringLiteral("--json-stream-data=inline"),
                                               QStringLiteral("--decode-level=generalized"), path});
    // Exit code 3 means qpdf had warnings but still wrote its JSON, so that output is used.
    if (!r.ran || (r.exitCode != 0 && r.exitCode != 3)) {
        ADD_FAILURE() << "qpdf --json failed: " << r.err.toStdString();
        return {};
    }
    const QJsonArray parts = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("qpdf")).toArray();
    // In version 2 of the JSON the "qpdf" value is an array: the first element holds header data
    // and the second the map of objects. Output of another shape gives an empty object.
    return parts.size() > 1 ? parts.at(1).toObject() : QJsonObject();
}

QImage renderPage(const QString& path, int pageIndex, int dpi)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    // A negative index would drop the page range, so it is clamped to the first page.
    QStringList args = pageRange(qMax(pageIndex, 0));
    // With -singlefile pdftoppm adds no page number to the name, so the result is exactly prefix +
    // ".png". The image is loaded before dir goes out of scope and deletes it.
    args << QStringLiteral("-r") << QString::number(dpi) << QStringLiteral("-png") << QStringLiteral("-singlefile")
         << path << prefix;
    const Run r = run(QStringLiteral("pdftoppm"), args);
    if (!r.ran || r.exitCode != 0) {
        ADD_FAILURE() << "pdftoppm failed: " << r.err.toStdString();
        return {};
    }
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

QString extractText(const QString& path, int pageIndex)
{
    QStringList args = pageRange(pageIndex);
    args << QStringLiteral("-enc") << QStringLiteral("UTF-8") << path << QStringLiteral("-");
    const Run r = run(QStringLiteral("pdftotext"), args);
    if (!r.ran || r.exitCode != 0) {
        ADD_FAILURE() << "pdftotext failed: " << r.err.toStdString();
        return {};
    }
    return QString::fromUtf8(r.out);
}

QString pageTexts(const QString& path)
{
    QStringList pages = extractText(path).split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, so the split leaves one empty piece after the
    // last page. Just that piece is dropped: a blank last page in "a\f\f" survives, and the result
    // is "a|".
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString& page : pages)
        page = page.simplified();
    return pages.join(QLatin1Char('|'));
}

QList<QMap<QString, QString>> fonts(const QString& path)
{
    QList<QMap<QString, QString>> out;
    const Run r = run(QStringLiteral("pdffonts"), {path});
    if (!r.ran || r.exitCode != 0) {
        ADD_FAILURE() << "pdffonts failed: " << r.err.toStdString();
        return out;
    }
    // A heading line, a line of dashes whose runs give each column's span, then one font
    // a line; names hold no blanks, so the columns are read by those spans.
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return out;
    // Each pair is the start and length of a run of dashes, so "---- ---" gives (0, 4) and (5, 3).
    // The same spans then cut the heading line and each font line.
    QList<QPair<int, int>> spans;
    static const QRegularExpression dashes(QStringLiteral("-+"));
    for (auto it = dashes.globalMatch(lines[1]); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        spans.append({int(m.capturedStart()), int(m.capturedLength())});
    }
    QStringList headings;
    for (const auto& [start, length] : spans)
        headings << lines[0].mid(start, length).trimmed();
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        QMap<QString, QString> font;
        for (qsizetype c = 0; c < spans.size(); ++c)
            font[headings[c]] = lines[i].mid(spans[c].first, spans[c].second).trimmed();
        out.append(font);
    }
    return out;
}

QStringList readerComplaints(const QString& path)
{
    QStringList complaints;
    // Keeps the lines that contain one of the trouble words, whichever stream they came from. A
    // failed run adds its exit code as well, so a tool that fails silently still leaves a
    // complaint.
    const auto take = [&](const QString& tool, const Run& r, bool failed) {
        for (const QByteArray& line : (r.out + r.err).split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.contains(QStringLiteral("error"), Qt::CaseInsensitive) ||
                text.contains(QStringLiteral("warning"), Qt::CaseInsensitive) ||
                text.contains(QStringLiteral("damaged"), Qt::CaseInsensitive) ||
                text.contains(QStringLiteral("reconstruct"), Qt::CaseInsensitive))
                complaints << tool + QStringLiteral(": ") + text;
        }
        if (failed)
            complaints << tool + QStringLiteral(": exit code ") + QString::number(r.exitCode);
    };
    const Run info = run(QStringLiteral("pdfinfo"), {path});
    take(QStringLiteral("pdfinfo"), info, !info.ran || info.exitCode != 0);
    const Run text = run(QStringLiteral("pdftotext"), {QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
    take(QStringLiteral("pdftotext"), text, !text.ran || text.exitCode != 0);
    // qpdf says "errors" in its all-clear too: its exit code tells (3 for warnings).
    const Run check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (!check.ran || check.exitCode != 0)
        take(QStringLiteral("qpdf"), check, true);
    const Run show = run(QStringLiteral("mutool"), {QStringLiteral("show"), path, QStringLiteral("trailer")});
    take(QStringLiteral("mutool"), show, !show.ran || show.exitCode != 0);
    return complaints;
}

QList<QPair<qint64, qint64>> lastTableSubsections(const QByteArray& pdf)
{
    QList<QPair<qint64, qint64>> subsections;
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    if (startxref < 0)
        return subsections;
    bool ok = false;
    // Skips the 9 characters of "startxref" and reads a short window after it. The trim removes
    // the leading line break and the two splits cut at either kind of line end, so
    // "\r\n1234\r\n%%EOF" yields 1234.
    const qint64 at = pdf.mid(startxref + 9, 24).trimmed().split('\r').first().split('\n').first().toLongLong(&ok);
    // An offset that leads to something other than the word xref, such as a cross-reference stream
    // object, ends the search with an empty list.
    if (!ok || at < 0 || at >= pdf.size() || !pdf.mid(at, 4).startsWith("xref"))
        return subsections;
    const qsizetype end = pdf.indexOf("trailer", at);
    // Matches a line of exactly two numbers, which is a subsection heading such as "8 2". Entry
    // lines end in n or f and so do not match.
    static const QRegularExpression header(QStringLiteral("^(\\d+) (\\d+)\\s*$"));
    for (const QByteArray& line : pdf.mid(at + 4, end - at - 4).split('\n')) {
        const QRegularExpressionMatch m = header.match(QString::fromLatin1(line.trimmed()));
        if (m.hasMatch())
            subsections.append({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
    }
    return subsections;
}

QByteArray documentWithNumberGaps(int pageCount, int gapEvery)
{
    int last = 0;
    // Hands out object numbers in rising order. When the counter reaches a multiple of gapEvery it
    // jumps by three, so gapEvery 5 gives 1, 2, 3, 4, 8, 9, 13. Zero or less gives no gaps.
    const auto next = [&] {
        ++last;
        if (gapEvery > 0 && last % gapEvery == 0)
            last += 3;
        return last;
    };
    // Bodies are filled in out of order, since the page tree needs the numbers of all its pages
    // first; the map puts them back in number order for writing.
    std::map<int, QByteArray> objects;
    const int catalog = next();
    const int pages = next();
    const int font = next();
    objects[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i) {
        const int content = next();
        const int page = next();
        const QByteArray data = "BT /F1 12 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + ") Tj ET";
        objects[content] = "<< /Length " + QByteArray::number(data.size()) + " >>\r\nstream\r\n" + data + "\r\nendstream";
        objects[page] = "<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 612 792] "
                        "/Resources << /Font << /F1 " + QByteArray::number(font) + " 0 R >> >> /Contents " +
                        QByteArray::number(content) + " 0 R >>";
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[catalog] = "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>";
    objects[pages] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>";

    QByteArray pdf = "%PDF-1.7\r\n%\xe2\xe3\xcf\xd3\r\n";
    std::map<int, qint64> offsets;
    for (const auto& [number, body] : objects) {
        // The offset is taken before the object is appended, so it points at the first digit of
        // its "N 0 obj" line.
        offsets[number] = pdf.size();
        pdf += QByteArray::number(number) + " 0 obj\r\n" + body + "\r\nendobj\r\n";
    }
    const qint64 table = pdf.size();
    pdf += "xref\r\n0 1\r\n0000000000 65535 f\r\n";
    for (auto it = offsets.begin(); it != offsets.end();) {
        auto end = it;
        int count = 0;
        // Moves end past the run of consecutive numbers that starts at it. Objects 1, 2, 3, 4, 8,
        // 9 therefore produce the headings "1 4" and "8 2".
        for (int number = it->first; end != offsets.end() && end->first == number; ++end, ++number)
            ++count;
        pdf += QByteArray::number(it->first) + " " + QByteArray::number(count) + "\r\n";
        // Each entry must be 20 bytes long, as readers may seek by that size: 10 digits, a space,
        // 5 digits, a space, the letter and the two-byte line end.
        for (; it != end; ++it)
            pdf += QByteArray::number(it->second).rightJustified(10, '0') + " 00000 n\r\n";
    }
    // /Size is one more than the highest number handed out, not the count of objects, so the gaps
    // are included.
    pdf += "trailer\r\n<< /Size " + QByteArray::number(last + 1) + " /Root " + QByteArray::number(catalog) +
           " 0 R >>\r\nstartxref\r\n" + QByteArray::number(table) + "\r\n%%EOF\r\n";
    return pdf;
}

}  // namespace pdforacle
