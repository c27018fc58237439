#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>

// Documents to print and poppler-utils readings of what was printed.
namespace printcheck {

// count pages of w x h points; page i carries a mark of its own: a rectangle over the
// middle of the page in the hue markHue(i).
QByteArray markedPages(int count, double w = 595, double h = 842);
int markHue(int page);
// The page whose mark dominates the image (by the hue of its saturated pixels); -1 when
// the image holds no mark.
int pageOfMark(const QImage& image);

// Runs a tool; its standard output, empty (and a test failure) when it fails.
QString run(const QString& program, const QStringList& args);

// pdfinfo: the number of pages and the size of the first page in points.
int pageCount(const QString& pdf);
QSizeF pageSize(const QString& pdf);
// pdftoppm: every page rendered at dpi, in page order.
QList<QImage> renderPages(const QString& pdf, int dpi);
// The pages' marks, in page order.
QList<int> printedMarks(const QString& pdf);

// pdfimages -list: the images each page draws (soft masks left out).
struct ImageInfo {
    int page = 0;
    int width = 0;
    int height = 0;
    QString color;   // "rgb", "gray", ...
};
QList<ImageInfo> images(const QString& pdf);

// The bounding box of the pixels the predicate accepts; empty when none does.
QRect boundingBox(const QImage& image, bool (*accept)(QRgb));
bool isRed(QRgb c);
bool isInk(QRgb c);   // anything clearly darker or more coloured than white paper

}  // namespace printcheck
