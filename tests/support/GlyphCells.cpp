/*
 * Cuts a rendered line into one cell per glyph, counts the dark pixels of each cell and compares
 * every pair of cells.
 */
#include "GlyphCells.h"

#include <QList>

#include <gtest/gtest.h>

#include <cstdlib>

void expectDistinctGlyphs(const QImage& image, double xPt, double topPt, double sizePt, double scale, int count)
{
    // The height adds 6 points for parts below the glyph box. At 12 points and scale 2 a cell is
    // 24 by 36 pixels, and more than 24 must be dark.
    const int side = int(sizePt * scale), height = int((sizePt + 6) * scale);
    QList<QImage> cells;
    for (int i = 0; i < count; ++i) {
        const QImage cell = image.copy(int((xPt + i * sizePt) * scale), int(topPt * scale), side, height);
        int ink = 0;
        for (int py = 0; py < cell.height(); ++py)
            for (int px = 0; px < cell.width(); ++px)
                ink += qGray(cell.pixel(px, py)) < 128;
        EXPECT_GT(ink, side) << "glyph " << i << " has no ink";
        cells.append(cell);
    }
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b) {
            int differ = 0;
            // Grey values must differ by more than 96, so slight antialiasing differences do not
            // count.
            for (int py = 0; py < height; ++py)
                for (int px = 0; px < side; ++px)
                    differ += std::abs(qGray(cells[a].pixel(px, py)) - qGray(cells[b].pixel(px, py))) > 96;
            EXPECT_GT(differ, side) << "glyphs " << a << " and " << b << " look alike";
        }
}
