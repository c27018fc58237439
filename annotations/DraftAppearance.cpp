/*
 * Composes the box as PDF drawing operators in page coordinates, fill first, then frame, then
 * text, since later marks cover earlier ones.
 */
#include "DraftAppearance.h"

#include <QStringList>

#include <algorithm>

#include "PdfiumStrings.h"
#include "WinAnsi.h"

namespace {

constexpr double kFontSize = 9;
constexpr double kLeading = 11;
constexpr double kPadding = 4;

QString num(double v)
{
    // Fixed notation, since PDF numbers may not have an exponent.
    return QString::number(v, 'f', 2);
}

}  // namespace

namespace DraftAppearance {

bool write(FPDF_ANNOTATION annot, const QString& text)
{
    FS_RECTF r{};
    if (!annot || !FPDFAnnot_GetRect(annot, &r))
        return false;
    const double x0 = std::min(r.left, r.right), x1 = std::max(r.left, r.right);
    const double y0 = std::min(r.top, r.bottom), y1 = std::max(r.top, r.bottom);
    // The fields run left, top, right, bottom; y grows upwards, so the larger y is the top.
    const FS_RECTF ordered{float(x0), float(y1), float(x1), float(y0)};
    FPDFAnnot_SetRect(annot, &ordered);

    QString content = QStringLiteral("q\n0.863 0.922 1 rg\n%1 %2 %3 %4 re f\n")
                          .arg(num(x0), num(y0), num(x1 - x0), num(y1 - y0));
    // A stroke straddles its path: inset by 0.5, the 1 wide frame stays inside the box, 99 wide
    // for a box of 100. A box under 1 gets 0, not a negative size.
    content += QStringLiteral("0 0 1 RG 1 w\n%1 %2 %3 %4 re S\n")
                   .arg(num(x0 + 0.5), num(y0 + 0.5), num(std::max(0.0, x1 - x0 - 1)),
                        num(std::max(0.0, y1 - y0 - 1)));
    // With the top at 100 the first baseline is 100 - 4 - 9 = 87, and each T* goes down 11, to 76
    // next.
    content += QStringLiteral("BT\n/Helv %1 Tf\n0 0 1 rg\n%2 TL\n%3 %4 Td\n")
                   .arg(num(kFontSize), num(kLeading), num(x0 + kPadding), num(y1 - kPadding - kFontSize));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        content += (i ? QStringLiteral("T* (") : QStringLiteral("(")) + QString::fromLatin1(winansi::literal(lines[i])) +
                   QStringLiteral(") Tj\n");
    content += QStringLiteral("ET\nQ");
    return FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(content));
}

}  // namespace DraftAppearance
