/*
 * Builds test PDFs whose pages can be told apart by colour, and reads printed PDFs back through
 * the poppler command-line tools. A page's index is coded as a hue when drawn and decoded from the
 * rendered pixels, which shows which pages came out and in what order. The tool readers share one
 * process runner, which records a test failure and returns empty text when a tool fails.
 */
#include "PrintCheck.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PdfBuilder.h"

namespace printcheck {

// Hues repeat after 12 pages: page 12 gets 375 % 360 = 15, the same as page 0, so marks are unique
// only in documents of up to 12 pages.
int markHue(int page)
{
    // Hues 15, 45, ... keep every mark away from the wrap at red.
    return (15 + page * 30) % 360;
}

QByteArray markedPages(int count, double w, double h)
{
    PdfBuilder builder;
    for (int i = 0; i < count; ++i) {
        builder.addPage(w, h);
        builder.addRect(i, QRectF(w * 0.2, h * 0.2, w * 0.6, h * 0.6), QColor::fromHsv(markHue(i), 255, 230));
    }
    return builder.bytes();
}

int pageOfMark(const QImage& image)
{
    QMap<int, int> votes;
    // The cast below relies on this format's one 32-bit QRgb per pixel.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = QColor::fromRgb(line[x]);
            // Skips paper, greys and dark pixels; a grey has hue -1 and would otherwise vote for
            // page -1.
            if (c.hsvSaturation() < 150 || c.value() < 100)
                continue;
            // Inverts markHue by rounding to the nearest mark: hue 100 gives 2.83, so page 3.
            ++votes[qRound((c.hsvHue() - 15) / 30.0)];
        }
    }
    int best = -1;
    int bestVotes = 0;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it)
        if (it.value() > bestVotes) {
            best = it.key();
            bestVotes = it.value();
        }
    // A handful of stray pixels at anti-aliased edges is not a mark.
    return bestVotes >= 20 ? best : -1;
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pageCount(const QString& pdf)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(run(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QSizeF pageSize(const QString& pdf)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Page size:\\s+([\\d.]+) x ([\\d.]+) pts"), QRegularExpression::MultilineOption)
            .match(run(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

QList<QImage> renderPages(const QString& pdf, int dpi)
{
    // The directory is deleted on return; the images have loaded their pixels by then.
    QTemporaryDir dir;
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), pdf,
                                     dir.filePath(QStringLiteral("p"))});
    QList<QImage> pages;
    // pdftoppm pads the page numbers to one width, so the names sort in page order.
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("p-*.png")}, QDir::Files, QDir::Name))
        pages << QImage(dir.filePath(name));
    return pages;
}

QList<int> printedMarks(const QString& pdf)
{
    QList<int> marks;
    // At 20 dpi an A4 page is about 165 x 234 pixels, so a full mark covers thousands, far above
    // the 20-vote floor.
    for (const QImage& page : renderPages(pdf, 20))
        marks << pageOfMark(page);
    return marks;
}

QList<ImageInfo> images(const QString& pdf)
{
    QList<ImageInfo> list;
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'));
    // Two heading lines, then: page num type width height color comp bpc enc ...
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].simplified().split(QLatin1Char(' '));
        // The size test comes first because a blank last line splits into a single empty field;
        // the type test drops soft masks.
        if (f.size() < 6 || f[2] != QStringLiteral("image"))
            continue;
        list << ImageInfo{f[0].toInt(), f[3].toInt(), f[4].toInt(), f[5]};
    }
    return list;
}

QRect boundingBox(const QImage& image, bool (*accept)(QRgb))
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Starts null, and uniting with a null rectangle gives the other one, so the first accepted
    // pixel sets the box.
    QRect box;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (accept(line[x]))
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

bool isRed(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

bool isInk(QRgb c)
{
    // One channel below 200 is enough: pure yellow counts as ink, a grey of 200 does not.
    return qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200;
}

}  // namespace printcheck
