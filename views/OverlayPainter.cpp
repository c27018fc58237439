/*
 * Draws the overlays that lie on top of page images with QPainter: single annotation visuals, the
 * welcome text and the notice for a changed file. Each drawing function saves the painter's state,
 * sets its own font, pen and brush, and restores the state at the end, so calls can follow one
 * another in any order. Annotation geometry comes in page points and is turned into device pixels
 * by the zoom and the page's origin, while the two texts are centred in an area already given in
 * pixels.
 */
#include "OverlayPainter.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>

QPen OverlayPainter::pen(const QColor& color, double width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QPen OverlayPainter::dashedPen(const QColor& color, double width)
{
    return QPen(QBrush(color), width, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
}

void OverlayPainter::drawVisual(QPainter& painter, const AnnotVisual& v, const QPointF& origin, double zoom)
{
    // Points to device pixels, with y running down in both: (100, 50) at zoom 1.5 with origin (20,
    // -40) gives (170, 35).
    const auto map = [&](const QPointF& p) { return p * zoom + origin; };
    // Each visual starts from the painter's own font and pens.
    painter.save();
    const QRectF R(v.rect.x() * zoom + origin.x(), v.rect.y() * zoom + origin.y(), v.rect.width() * zoom,
                   v.rect.height() * zoom);
    // The line grows with the zoom but never gets thinner than one pixel: width 2 at zoom 0.25
    // would be 0.5 and is drawn as 1. These are defaults, which some of the cases below replace.
    painter.setPen(pen(v.color.isValid() ? v.color : QColor(Qt::red), std::max(double(v.width) * zoom, 1.0)));
    painter.setBrush(v.fillColor.isValid() && v.fillColor.alpha() > 0 ? QBrush(v.fillColor)
                                                                      : QBrush(Qt::NoBrush));
    switch (v.subtype) {
    case 1: {  // Text: a note icon of one size at every zoom
        QRectF icon(0, 0, 28, 28);
        icon.moveCenter(R.center());
        painter.setBrush(kNoteFill);
        painter.setPen(pen(kNoteOutline, 1));
        painter.drawRoundedRect(icon, 6, 6);
        QFont font = painter.font();
        font.setPointSize(10);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(icon, Qt::AlignCenter, QStringLiteral("N"));
        break;
    }
    case 3: {  // FreeText
        // zoom pixels a point whatever the device's resolution: Qt's point sizes follow
        // the device (96 dpi on most screens would draw the text a third larger than the
        // page's box holds).
        QFont font = painter.font();
        const double pixels = std::max(double(v.fontSize) * zoom, 6.0);
        const int dpi = painter.device() ? painter.device()->logicalDpiY() : 72;
        // Turns the wanted pixel height into the point size that yields it on this device: 12
        // points at zoom 1.5 are 18 pixels, which at 96 dpi means 13.5. The lower bound on dpi
        // prevents a division by zero.
        font.setPointSizeF(pixels * 72.0 / std::max(dpi, 1));
        painter.setFont(font);
        painter.setPen(v.color.isValid() ? v.color : QColor(Qt::black));
        painter.drawText(R, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, v.contents);
        break;
    }
    case 4:  // Line: start point and the vector to the end
        // Width and height carry the direction and may be negative, so this rect must not be
        // normalized: (100, 200) with size (-40, 30) runs to (60, 230).
        painter.drawLine(map(v.rect.topLeft()), map(v.rect.topLeft() + QPointF(v.rect.width(), v.rect.height())));
        break;
    case 5:
        painter.drawRect(R);
        break;
    case 6:
        painter.drawEllipse(R);
        break;
    case 7:
        // Only the first path is used, and fewer than three points draw nothing. Under the
        // odd-even rule, parts that the outline encloses twice stay unfilled.
        if (!v.inkPaths.isEmpty() && v.inkPaths.first().size() >= 3) {
            QPolygonF polygon;
            for (const QPointF& p : v.inkPaths.first())
                polygon << map(p);
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
        break;
    case 9:  // Highlight
        // Highlights ignore the visual's own colour and fill and have no outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(kHighlightMarkupFill);
        if (v.quads.isEmpty()) {
            painter.drawRect(R);
        } else {
            // Quads are filled one by one with a translucent colour, so where two overlap the tint
            // is stronger.
            for (const QRectF& q : v.quads)
                painter.drawRect(QRectF(map(q.topLeft()), map(q.bottomRight())).normalized());
        }
        break;
    case 15:  // Ink
        painter.setBrush(Qt::NoBrush);
        for (const QList<QPointF>& path : v.inkPaths) {
            if (path.size() < 2)
                continue;
            QPolygonF line;
            for (const QPointF& p : path)
                line << map(p);
            painter.drawPolyline(line);
        }
        break;
    // Unlisted subtypes draw nothing, but still reach the restore below.
    default:
        break;
    }
    painter.restore();
}

void OverlayPainter::drawWelcome(QPainter& painter, const QRect& area)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSize(13);
    painter.setFont(font);
    painter.setPen(kWelcomeText);
    painter.drawText(area, Qt::AlignCenter,
                     QStringLiteral("Velmora PDF\n\nOpen a PDF to get started\nFile → Open   or   drag & drop"));
    painter.restore();
}

const QString OverlayPainter::kFileChangedNotice =
    QStringLiteral("The file changed on disk.\nReload to show this page.");

void OverlayPainter::drawFileChangedNotice(QPainter& painter, const QRectF& area, int pointSize)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSize(pointSize);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // Measured with the same font, area and alignment as the drawing below, so the box lies
    // exactly around the text. It may reach past area when the text does.
    const QRectF text = metrics.boundingRect(area, Qt::AlignCenter, kFileChangedNotice);
    const double pad = metrics.height() * 0.5;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    // The padding is half a line's height and the corner radius half of that: a height of 20 gives
    // 10 and 5. The box must come before the text, which would otherwise be darkened by it.
    painter.drawRoundedRect(text.adjusted(-pad, -pad, pad, pad), pad / 2, pad / 2);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, kFileChangedNotice);
    painter.restore();
}
