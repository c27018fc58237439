/*
 * Converts points by a quarter-turn formula for the page's rotation plus a shift by the box
 * origin. toPdf() rotates and then adds the origin; toPage() subtracts it first and then undoes
 * the rotation, so the two switches must stay exact inverses.
 */
#include "PageMapping.h"

#include <algorithm>

PageMapping::PageMapping(double width, double height, int rotation, QPointF origin)
    : m_width(width), m_height(height), m_rotation(rotation), m_origin(origin)
{
}

PageMapping PageMapping::forPage(FPDF_PAGE page)
{
    if (!page)
        return {};
    FS_RECTF box{};
    // Stays (0, 0) when PDFium gives no box.
    QPointF origin;
    if (FPDF_GetPageBoundingBox(page, &box))
        origin = QPointF(std::min(box.left, box.right), std::min(box.top, box.bottom));
    return PageMapping(FPDF_GetPageWidth(page), FPDF_GetPageHeight(page), FPDFPage_GetRotation(page), origin);
}

QPointF PageMapping::toPdf(const QPointF& p) const
{
    const double x = p.x(), y = p.y(), W = m_width, H = m_height;
    QPointF local;
    // On a page displayed 800 wide and 600 high with rotation 3, (10, 20) becomes (580, 790);
    // toPage() returns 800 - 790 and 600 - 580.
    switch (m_rotation) {
    case 1: local = QPointF(y, x); break;
    case 2: local = QPointF(W - x, y); break;
    case 3: local = QPointF(H - y, W - x); break;
    default: local = QPointF(x, H - y); break;
    }
    return local + m_origin;
}

QPointF PageMapping::toPage(const QPointF& pdf) const
{
    const QPointF p = pdf - m_origin;
    const double px = p.x(), py = p.y(), W = m_width, H = m_height;
    switch (m_rotation) {
    case 1: return QPointF(py, px);
    case 2: return QPointF(W - px, py);
    case 3: return QPointF(W - py, H - px);
    default: return QPointF(px, H - py);
    }
}

QRectF PageMapping::toPdf(const QRectF& r) const
{
    // Flipping y swaps top and bottom, leaving a negative height until normalized.
    return QRectF(toPdf(r.topLeft()), toPdf(r.bottomRight())).normalized();
}

QRectF PageMapping::toPage(const QRectF& r) const
{
    return QRectF(toPage(r.topLeft()), toPage(r.bottomRight())).normalized();
}
