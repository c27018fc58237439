#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QVector>

#include "PdfiumApi.h"

// Builds test documents through PDFium's own creation API. Coordinates are PDF user
// space (origin bottom-left, y up). Every call takes the PDFium mutex itself.
class PdfBuilder
{
public:
    PdfBuilder();
    ~PdfBuilder();
    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;

    // Appends a page of the given size in points with /Rotate (0, 90, 180, 270); returns
    // its index.
    int addPage(double width, double height, int rotate = 0);
    // Appends count pages of one size.
    void addPages(int count, double width, double height, int rotate = 0);

    // Text in one of the 14 standard fonts, baseline starting at (x, y).
    void addText(int page, double x, double y, const QString& text, double fontSize = 12,
                 const char* font = "Helvetica", const QColor& color = Qt::black);
    void addRect(int page, const QRectF& rect, const QColor& fill,
                 const QColor& stroke = QColor(), double strokeWidth = 1);
    void addLine(int page, const QLineF& line, const QColor& stroke, double width = 1);
    // An image scaled into rect.
    void addImage(int page, const QImage& image, const QRectF& rect);
    // An annotation of a PDFium subtype (FPDF_ANNOT_*) over rect in user space, with the
    // given stroke colour (C, when valid) and string entries (key, value) such as
    // "Contents", "T", "DA" or private keys. Returns its index on the page, -1 on failure.
    int addAnnotation(int page, int subtype, const QRectF& rect,
                      const QVector<QPair<QByteArray, QString>>& strings = {},
                      const QColor& color = QColor());

    int pageCount() const { return m_pages.size(); }
    // Raw access for cases the helpers do not cover; hold pdfiumMutex() while using them.
    FPDF_DOCUMENT document() const { return m_doc; }
    FPDF_PAGE page(int index) const { return m_pages.value(index); }

    QByteArray bytes();
    bool save(const QString& path);

    // One-call fixtures.
    static QByteArray pagesOfSize(int count, double width, double height, int rotate = 0);
    // count pages of 612 x 792 with "Page N" and a line of text on each.
    static QByteArray textDocument(int count, const QString& lineOfText = QString());

private:
    void finishPages();   // PDFium mutex held

    FPDF_DOCUMENT m_doc = nullptr;
    QVector<FPDF_PAGE> m_pages;
};
