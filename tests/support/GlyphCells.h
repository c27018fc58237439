#pragma once

#include <QImage>

// Checks a rendered line of glyphs, count of them side by side, each sizePt wide (a
// CJK font's full-width glyphs), from (xPt, topPt) in page points, in an image of scale
// pixels per point: each glyph has ink and no two are alike. Characters a font lacks
// would show as copies of one empty box, or as nothing.
void expectDistinctGlyphs(const QImage& image, double xPt, double topPt, double sizePt, double scale, int count);
