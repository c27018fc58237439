#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QString>

// Independent readers of PDF files, run for real: qpdf checks a file's structure,
// poppler's pdftoppm and pdftotext show what another reader draws and reads. A tool that
// is missing or cannot run fails the current test (it is never skipped).
namespace pdforacle {

// Runs "qpdf --check"; true when qpdf finds no error or warning. Its output goes to
// *report when given.
bool qpdfCheck(const QString& path, QString* report = nullptr);

// The 0-based page rendered by pdftoppm at the given resolution (72 gives one pixel per
// point); a null image when it fails.
QImage renderPage(const QString& path, int pageIndex, int dpi = 72);

// The text pdftotext extracts from the 0-based page, or from the whole file for -1.
QString extractText(const QString& path, int pageIndex = -1);

// Each page's text as pdftotext reads it, on one line, pages joined by "|":
// "Page 1 alpha|Page 2 alpha".
QString pageTexts(const QString& path);

// The file's objects as qpdf's JSON (version 2) shows them, streams decoded and inline:
// "obj:N 0 R" gives {"value": ...} or {"stream": {"dict": {...}, "data": base64}}. Only
// objects reachable from the trailer are listed. Empty when qpdf fails.
QJsonObject qpdfObjects(const QString& path);

// The fonts pdffonts lists for the whole file: one entry per font, its columns by their
// heading ("name", "type", "emb", "sub", ...). Empty when pdffonts fails.
QList<QMap<QString, QString>> fonts(const QString& path);

// What poppler (pdfinfo, and pdftotext on the first page), qpdf --check and mutool say
// against the file, one line each: empty for a file all of them read cleanly.
QStringList readerComplaints(const QString& path);

// The subsections (first number, count) of the file's last cross-reference table; empty
// when its last section is no table.
QList<QPair<qint64, qint64>> lastTableSubsections(const QByteArray& pdf);

// A file of pageCount small pages whose objects are numbered with a gap of three unused
// numbers after every gapEvery-th, listed in a table of as many subsections, with "\r\n"
// line ends, as some writers leave a file (and PDFium's save keeps the numbers).
QByteArray documentWithNumberGaps(int pageCount, int gapEvery);

}  // namespace pdforacle
