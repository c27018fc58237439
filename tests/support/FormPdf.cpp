/*
 * Assembles small PDF files with form fields as raw objects, for tests that need exact control
 * over widgets, appearances and form flags. Both builders follow the same path: they reserve
 * numbers for objects that are referred to before they can be written, add the streams and fields,
 * fill in the reserved objects, and build the file from its catalog. Every reserved number must be
 * set before build(), or references to it would lead nowhere.
 */
#include "FormPdf.h"

#include "RawPdf.h"

namespace formpdf {

namespace {

// Writes the two opposite corners that PDF expects, not a width and height. The y axis points up
// in PDF, so top(), the smaller y, is the lower edge: kFilledFieldRect (100, 250, 200, 50) becomes
// [100 250 300 300].
QByteArray rect(const QRectF& r)
{
    return "[" + QByteArray::number(r.left()) + " " + QByteArray::number(r.top()) + " "
           + QByteArray::number(r.right()) + " " + QByteArray::number(r.bottom()) + "]";
}

QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

// A form XObject filling a box of the rectangle's size with one colour.
int boxAppearance(RawPdf& pdf, const QRectF& r, const QByteArray& colour)
{
    // The box starts at 0 0 and not at the widget's position, because a viewer maps the
    // appearance's /BBox onto the widget's /Rect.
    const QByteArray w = QByteArray::number(r.width()), h = QByteArray::number(r.height());
    return pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 " + w + " " + h + "]",
                         colour + " rg 0 0 " + w + " " + h + " re f");
}

}  // namespace

QByteArray widgetsPage(bool needAppearances)
{
    RawPdf pdf;
    // The page names its parent and the parent lists its kids, so both numbers must be known
    // before either object is written.
    const int pages = pdf.reserve();
    const int page = pdf.reserve();
    const int content = pdf.addStream({}, "");
    const int fieldLook = boxAppearance(pdf, kFilledFieldRect, "0 0 1");
    const int field = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane) /DA (/Helv 12 Tf 0 g) /F 4 /Rect "
                              + rect(kFilledFieldRect) + " /P " + ref(page) + " /AP << /N " + ref(fieldLook)
                              + " >> >>");
    // The signature field counts as signed because its /V refers to this dictionary.
    const int signature = pdf.add("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
                                  " /ByteRange [0 0 0 0] /Contents <00> >>");
    const int stampLook = boxAppearance(pdf, kStampRect, "1 0 0");
    const int stamp = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (signature) /F 4 /Rect " + rect(kStampRect)
                              + " /V " + ref(signature) + " /P " + ref(page) + " /AP << /N " + ref(stampLook)
                              + " >> >>");
    // Each widget is listed twice, here to be shown on the page and under /Fields below to belong
    // to the form.
    pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 400 400] /Contents " + ref(content)
                      + " /Annots [" + ref(field) + " " + ref(stamp) + "] >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + ref(pages) + " /AcroForm << /Fields [" + ref(field) + " "
                                + ref(stamp) + "] /SigFlags 3"
                                + (needAppearances ? QByteArray(" /NeedAppearances true") : QByteArray()) + " >> >>");
    return pdf.build(catalog);
}

QByteArray twoPageForm(bool calculated)
{
    RawPdf pdf;
    const int pages = pdf.reserve();
    const int first = pdf.reserve();
    const int second = pdf.reserve();
    // Reserved because the name widget points to its parent and the parent lists the widget as its
    // kid.
    const int person = pdf.reserve();
    const int content = pdf.addStream({}, "");
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const QByteArray resources = "/Resources << /Font << /Helv " + ref(font) + " >> >>";
    // Each appearance carries its own font resources, since a form XObject should not rely on
    // those of the page. The /Tx BMC and EMC pair marks the part a viewer replaces when it redraws
    // the field's text.
    const auto textLook = [&](const QByteArray& text) {
        return pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] " + resources,
                             "/Tx BMC q BT /Helv 12 Tf 0 0 1 rg 2 10 Td (" + text + ") Tj ET Q EMC");
    };
    // The widget has no /FT of its own; it inherits the text type from "person", and its full name
    // becomes "person.name".
    const int name = pdf.add("<< /Type /Annot /Subtype /Widget /Parent " + ref(person)
                             + " /T (name) /V (Jane) /DA (/Helv 12 Tf 0 0 1 rg) /F 4 /Rect [50 300 250 330] /P "
                             + ref(first) + " /AP << /N " + ref(textLook("Jane")) + " >> >>");
    pdf.set(person, "<< /T (person) /FT /Tx /Kids [" + ref(name) + "] >>");
    // There is neither a /V nor an appearance, so the field is unsigned and draws nothing.
    const int signature = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (signature) /F 4 /Rect [50 100 250 160] /P "
                                  + ref(first) + " >>");
    const int city = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /V (Hanoi) /DA (/Helv 12 Tf 0 0 1 rg) "
                             "/F 4 /Rect [50 300 250 330] /P " + ref(second) + " /AP << /N " + ref(textLook("Hanoi"))
                             + " >> >>");
    // The shared beginning of both pages; it is left open so that each can add its own /Annots.
    const QByteArray page = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 400 400] /Contents " + ref(content);
    pdf.set(first, page + " /Annots [" + ref(name) + " " + ref(signature) + "] >>");
    pdf.set(second, page + " /Annots [" + ref(city) + "] >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(first) + " " + ref(second) + "] /Count 2 >>");
    // /Fields lists root fields, so it names "person" and not the widget below it, whereas /CO
    // names the fields themselves.
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + ref(pages) + " /AcroForm << /Fields [" + ref(person) + " "
                                + ref(signature) + " " + ref(city) + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv "
                                + ref(font) + " >> >> /NeedAppearances true"
                                + (calculated ? " /CO [" + ref(city) + " " + ref(name) + "] /SigFlags 3" : QByteArray())
                                + " >> >>");
    return pdf.build(catalog);
}

}  // namespace formpdf
