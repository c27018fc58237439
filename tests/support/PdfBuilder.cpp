/*
 * Assembles a PDF in memory through PDFium and serialises it to bytes or to a file. Pages are
 * created first and stay open in m_pages; the add functions then look a page up by index and put
 * objects or annotations on it. bytes() turns those objects into page content and saves the
 * document through ByteSink, and save() writes that result out. The constructor and destructor
 * bracket this with a hold on the library.
 */
#include "PdfBuilder.h"

#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"

#include <QFile>

namespace {
struct ByteSink : FPDF_FILEWRITE {
    QByteArray data;
    // PDFium calls this for each block it writes and passes back the struct it was given, so the
    // cast recovers the ByteSink around it. Returning nonzero tells PDFium to go on; 0 would abort
    // the save.
    static int write(FPDF_FILEWRITE* self, const void* bytes, unsigned long size)
    {
        static_cast<ByteSink*>(self)->data.append(static_cast<const char*>(bytes),
                                                  static_cast<qsizetype>(size));
        return 1;
    }
};
}  // namespace

PdfBuilder::PdfBuilder()
{
    // The library has to be up before the first FPDF call, so this precedes creating the document.
    acquirePdfium();
    PdfiumLocker lock;
    m_doc = FPDF_CreateNewDocument();
}

PdfBuilder::~PdfBuilder()
{
    {
        // The inner scope drops the mutex before releasePdfium() runs. Pages are closed before the
        // document they belong to, and the library is released last.
        PdfiumLocker lock;
        for (FPDF_PAGE p : m_pages)
            FPDF_ClosePage(p);
        FPDF_CloseDocument(m_doc);
    }
    releasePdfium();
}

int PdfBuilder::addPage(double width, double height, int rotate)
{
    PdfiumLocker lock;
    const int index = m_pages.size();
    FPDF_PAGE page = FPDFPage_New(m_doc, index, width, height);
    // PDFium takes the rotation as a count of quarter turns, so 270 becomes 3 and 450 wraps round
    // to 1.
    if (rotate)
        FPDFPage_SetRotation(page, (rotate / 90) % 4);
    m_pages.append(page);
    return index;
}

void PdfBuilder::addPages(int count, double width, double height, int rotate)
{
    for (int i = 0; i < count; ++i)
        addPage(width, height, rotate);
}

void PdfBuilder::addText(int page, double x, double y, const QString& text, double fontSize,
                         const char* font, const QColor& color)
{
    PdfiumLocker lock;
    FPDF_PAGEOBJECT obj = FPDFPageObj_NewTextObj(m_doc, font, static_cast<float>(fontSize));
    FPDFText_SetText(obj, pdfium::wide(text));
    FPDFPageObj_SetFillColor(obj, color.red(), color.green(), color.blue(), color.alpha());
    // A new text object sits at the origin; this matrix has no scaling or rotation and just moves
    // the start of the baseline to (x, y).
    FPDFPageObj_Transform(obj, 1, 0, 0, 1, x, y);
    FPDFPage_InsertObject(m_pages.value(page), obj);   // owns (or frees) obj from here
}

void PdfBuilder::addRect(int page, const QRectF& rect, const QColor& fill, const QColor& stroke,
                         double strokeWidth)
{
    PdfiumLocker lock;
    // With y pointing up, rect.y() is the lower edge and the height extends upwards from it,
    // although QRectF calls that edge top().
    FPDF_PAGEOBJECT obj = FPDFPageObj_CreateNewRect(float(rect.x()), float(rect.y()),
                                                    float(rect.width()), float(rect.height()));
    // A default-constructed QColor is invalid and means no paint. A fill with alpha 0 is left out
    // as well, so an outline alone can be asked for with a transparent fill.
    const bool doFill = fill.isValid() && fill.alpha() > 0;
    const bool doStroke = stroke.isValid();
    if (doFill)
        FPDFPageObj_SetFillColor(obj, fill.red(), fill.green(), fill.blue(), fill.alpha());
    if (doStroke) {
        FPDFPageObj_SetStrokeColor(obj, stroke.red(), stroke.green(), stroke.blue(), stroke.alpha());
        FPDFPageObj_SetStrokeWidth(obj, float(strokeWidth));
    }
    FPDFPath_SetDrawMode(obj, doFill ? FPDF_FILLMODE_WINDING : FPDF_FILLMODE_NONE, doStroke);
    FPDFPage_InsertObject(m_pages.value(page), obj);
}

void PdfBuilder::addLine(int page, const QLineF& line, const QColor& stroke, double width)
{
    PdfiumLocker lock;
    FPDF_PAGEOBJECT obj = FPDFPageObj_CreateNewPath(float(line.x1()), float(line.y1()));
    FPDFPath_LineTo(obj, float(line.x2()), float(line.y2()));
    FPDFPageObj_SetStrokeColor(obj, stroke.red(), stroke.green(), stroke.blue(), stroke.alpha());
    FPDFPageObj_SetStrokeWidth(obj, float(width));
    FPDFPath_SetDrawMode(obj, FPDF_FILLMODE_NONE, 1);
    FPDFPage_InsertObject(m_pages.value(page), obj);
}

void PdfBuilder::addImage(int page, const QImage& image, const QRectF& rect)
{
    // The PDFium bitmap borrows these pixels instead of copying them, so argb must outlive it;
    // declaring argb first ensures that. The conversion also gives the 4-byte layout that
    // FPDFBitmap_BGRA expects, and needs no lock.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    PdfiumLocker lock;
    pdfium::ScopedBitmap bitmap(FPDFBitmap_CreateEx(argb.width(), argb.height(), FPDFBitmap_BGRA,
                                                    argb.bits(), int(argb.bytesPerLine())));
    FPDF_PAGEOBJECT obj = FPDFPageObj_NewImageObj(m_doc);
    FPDF_PAGE target = m_pages.value(page);
    FPDFImageObj_SetBitmap(&target, 1, obj, bitmap.get());
    // PDF draws an image into a unit square, so the matrix scales that square to the rectangle's
    // size and moves its lower left corner. A rect of (50, 100, 200, 80) gives 200 0 0 80 50 100.
    FPDFImageObj_SetMatrix(obj, rect.width(), 0, 0, rect.height(), rect.x(), rect.y());
    FPDFPage_InsertObject(target, obj);
}

int PdfBuilder::addAnnotation(int page, int subtype, const QRectF& rect,
                              const QVector<QPair<QByteArray, QString>>& strings, const QColor& color)
{
    PdfiumLocker lock;
    FPDF_PAGE target = m_pages.value(page);
    if (!target)
        return -1;
    pdfium::ScopedAnnotation annot(FPDFPage_CreateAnnot(target, subtype));
    if (!annot)
        return -1;
    // FS_RECTF is ordered left, top, right, bottom with y up, so top needs the larger y, which is
    // QRectF's bottom(). For QRectF(10, 20, 100, 50), top is 70 and bottom is 20.
    const FS_RECTF r{float(rect.left()), float(rect.bottom()), float(rect.right()), float(rect.top())};
    FPDFAnnot_SetRect(annot.get(), &r);
    if (color.isValid())
        FPDFAnnot_SetColor(annot.get(), FPDFANNOT_COLORTYPE_Color, color.red(), color.green(),
                           color.blue(), color.alpha());
    for (const auto& [key, value] : strings)
        FPDFAnnot_SetStringValue(annot.get(), key.constData(), pdfium::wide(value));
    return FPDFPage_GetAnnotIndex(target, annot.get());
}

// Objects inserted into a page do not reach its content stream until it is generated, so a save
// without this step would lose them. It takes no lock itself and relies on the caller's.
void PdfBuilder::finishPages()
{
    for (FPDF_PAGE p : m_pages)
        FPDFPage_GenerateContent(p);
}

QByteArray PdfBuilder::bytes()
{
    PdfiumLocker lock;
    finishPages();
    ByteSink sink;
    sink.version = 1;
    sink.WriteBlock = &ByteSink::write;
    if (!FPDF_SaveAsCopy(m_doc, &sink, FPDF_NO_INCREMENTAL))
        return {};
    return sink.data;
}

bool PdfBuilder::save(const QString& path)
{
    // bytes() reports failure as an empty array, so the target file is not opened or truncated in
    // that case. A short write also counts as failure.
    const QByteArray data = bytes();
    if (data.isEmpty())
        return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray PdfBuilder::pagesOfSize(int count, double width, double height, int rotate)
{
    PdfBuilder b;
    b.addPages(count, width, height, rotate);
    return b.bytes();
}

QByteArray PdfBuilder::textDocument(int count, const QString& lineOfText)
{
    PdfBuilder b;
    for (int i = 0; i < count; ++i) {
        const int p = b.addPage(612, 792);
        b.addText(p, 72, 720, QStringLiteral("Page %1").arg(i + 1), 24);
        if (!lineOfText.isEmpty())
            b.addText(p, 72, 680, lineOfText, 12);
    }
    return b.bytes();
}
