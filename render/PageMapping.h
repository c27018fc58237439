#pragma once

#include <QPointF>
#include <QRectF>

#include "PdfiumApi.h"

// Maps between page points (points on the page as displayed: origin at its top-left
// corner, y downwards, the page's /Rotate applied) and PDF user space (y upwards, no
// rotation). The lower-left corner of the page box is the origin of the displayed page,
// so pages whose box does not start at (0, 0) map where the user sees them.
//
// Every piece of code that exchanges points with PDFium (annotations, search, the
// views' overlays) uses this one mapping.
class PageMapping
{
public:
    PageMapping() = default;
    // width and height as displayed (exchanged for quarter turns 1 and 3), rotation in
    // quarter turns clockwise, origin = lower-left corner of the page box in user space.
    PageMapping(double width, double height, int rotation, QPointF origin = {});

    // Reads the page's displayed size, rotation and box; the caller holds the PDFium mutex.
    static PageMapping forPage(FPDF_PAGE page);

    QPointF toPdf(const QPointF& pagePoint) const;
    QPointF toPage(const QPointF& pdfPoint) const;
    // Both corners mapped, result normalised.
    QRectF toPdf(const QRectF& pageRect) const;
    QRectF toPage(const QRectF& pdfRect) const;

    double width() const { return m_width; }
    double height() const { return m_height; }
    int rotation() const { return m_rotation; }
    QPointF origin() const { return m_origin; }

private:
    double m_width = 0;
    double m_height = 0;
    int m_rotation = 0;
    QPointF m_origin;
};
