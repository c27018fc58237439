#include "PdfOracle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not run to its end: " << p.errorString().toStdString();
        return r;
    }
    r.ran = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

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
    if (!r.ran || (r.exitCode != 0 && r.exitCode != 3)) {
        ADD_FAILURE() << "qpdf --json failed: " << r.err.toStdString();
        return {};
    }
    const QJsonArray parts = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("qpdf")).toArray();
    return parts.size() > 1 ? parts.at(1).toObject() : QJsonObject();
}

QImage renderPage(const QString& path, int pageIndex, int dpi)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    QStringList args = pageRange(qMax(pageIndex, 0));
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

}  // namespace pdforacle
