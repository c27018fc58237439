/*
 * Signs small PDFs with signPdf and examines the results from several sides: the raw bytes, the
 * object tree as QPDF reads it, the pdfsig, qpdf and pdftoppm tools, and signaturesOf. Inputs are
 * either a plain three-page file or documents assembled object by object with RawPdf to hold a
 * particular form or earlier signature. Two routes run through the tests: an unsigned document is
 * rewritten, while one that already carries a signature value keeps its bytes and gets an update
 * appended. Helpers find pages, fields and annotations in the output so that each test states only
 * what it expects.
 */
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <openssl/cms.h>

#include "OpenSsl.h"
#include "PdfBuilder.h"
#include "RawPdf.h"
#include "SignPdf.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

using namespace signtest;

namespace {

const QString kPdfsig = QStringLiteral("pdfsig");
const QString kQpdf = QStringLiteral("qpdf");

// Default signing parameters with a stamp. The page counts from zero; rect is in points with the
// origin at the bottom left, so its y is the lower edge.
SignParams visibleParams(int page, const QRectF& rect)
{
    SignParams p = params();
    p.page = page;
    p.rect = rect;
    return p;
}

// The one field of the output's /Fields, after checking there is exactly one and that it
// is a signature.
QPDFObjectHandle onlySignatureField(QPDF& pdf)
{
    // A missing key yields a null object instead of an exception, so the type checks report a form
    // that is absent or malformed.
    QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
    EXPECT_TRUE(acroForm.isDictionary());
    QPDFObjectHandle fields = acroForm.getKey("/Fields");
    EXPECT_TRUE(fields.isArray());
    EXPECT_EQ(fields.getArrayNItems(), 1);
    QPDFObjectHandle field = fields.getArrayItem(0);
    EXPECT_EQ(field.getKey("/FT").getName(), "/Sig");
    EXPECT_EQ(field.getKey("/T").getUTF8Value(), "VelmoraSig1");
    // 3 sets both flags of the PDF standard: 1 says that signatures exist, 2 that the file may
    // only be changed by appending.
    EXPECT_EQ(acroForm.getKey("/SigFlags").getIntValue(), 3);
    return field;
}

// Pages are matched by object and generation number, which identify an indirect object whichever
// handle refers to it. Returns a zero-based index, or -1 when the page is not in the tree.
int pageIndexOf(QPDF& pdf, QPDFObjectHandle page)
{
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].getObjectHandle().getObjGen() == page.getObjGen())
            return int(i);
    return -1;
}

// Testing isArray in the loop condition makes a page without /Annots give false instead of a type
// error.
bool annotsHold(QPDFObjectHandle page, QPDFObjectHandle annot)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
        if (annots.getArrayItem(i).getObjGen() == annot.getObjGen())
            return true;
    return false;
}

// A name for the trace and the parameters to sign with; the input is the same for both rows.
struct ToolCase
{
    const char* name;
    SignParams params;
};

// Asks two independent programs about the output, pdfsig for the signature and qpdf for the file's
// structure, then recomputes the byte range from the raw file.
TEST(SignPdf, InvisibleAndVisibleSignaturesPassTheTools)
{
    const ToolCase cases[] = {
        {"invisible", params()},
        {"visible", visibleParams(1, QRectF(50, 60, 200, 60))},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString in = writeFile(dir, "in.pdf", threePages());
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, c.params, &error)) << error.toStdString();
        // error was empty before the call, so this shows that success writes nothing into it.
        EXPECT_TRUE(error.isEmpty()) << "untouched on success";

        const ToolResult sig = runTool(kPdfsig, {out});
        EXPECT_TRUE(sig.output.contains("Signature is Valid.")) << sig.output.toStdString();
        EXPECT_TRUE(sig.output.contains("Total document signed")) << sig.output.toStdString();
        const ToolResult check = runTool(kQpdf, {"--check", out});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        EXPECT_TRUE(leftoverTemporaries(dir).isEmpty());

        // The range covers everything but the hex string with its delimiters.
        const QByteArray bytes = testfiles::read(out);
        // p is the index of the "<" that opens the signature's hex string. 32768 digits follow, so
        // ">" is at p + 32769 and the second range starts at p + 32770. With p = 1000 in a file of
        // 50000 bytes the range is [0 1000 33770 16230].
        const qint64 p = contentsOffset(bytes);
        const qint64 length = bytes.size();
        ASSERT_GT(p, 0);
        EXPECT_EQ(byteRange(bytes), (QList<qint64>{0, p, p + 32770, length - p - 32770}));
        EXPECT_EQ(bytes.at(p + 32769), '>');
    }
}

// Changes one covered byte and expects both signaturesOf and pdfsig to notice, which shows that
// the digest is really compared.
TEST(SignPdf, TamperedByteFailsHereAndInPdfsig)
{
    QTemporaryDir dir;
    const QString in = writeFile(dir, "in.pdf", threePages());
    const QString out = dir.filePath("signed.pdf");
    QString error;
    ASSERT_TRUE(signPdf(in, out, params(), &error)) << error.toStdString();

    // A byte of the binary comment on the second line: covered, and harmless to parsers.
    QByteArray bytes = testfiles::read(out);
    // One past the first line feed is the "%" of the second line; two past it is the first byte of
    // the comment's text.
    const qsizetype at = bytes.indexOf('\n') + 2;
    // The byte must lie before the signature's hex string, in the first covered range, or changing
    // it would prove something else.
    ASSERT_LT(at, contentsOffset(bytes));
    // Flipping the lowest bit guarantees a different value whatever the byte was.
    bytes[at] = char(bytes.at(at) ^ 0x01);
    const QString tampered = writeFile(dir, "tampered.pdf", bytes);

    const QList<SignatureInfo> sigs = signaturesOf(bytes, tampered);
    ASSERT_EQ(sigs.size(), 1);
    EXPECT_FALSE(sigs[0].valid);
    EXPECT_TRUE(sigs[0].error.startsWith("CMS_verify failed: ")) << sigs[0].error.toStdString();
    // The signer's name comes from the embedded certificate, so it is still reported for a
    // signature that fails.
    EXPECT_EQ(sigs[0].signer, kSignerName);

    const ToolResult sig = runTool(kPdfsig, {tampered});
    EXPECT_TRUE(sig.output.contains("Digest Mismatch")) << sig.output.toStdString();
    EXPECT_FALSE(sig.output.contains("Signature is Valid.")) << sig.output.toStdString();
}

// Reads the output back with QPDF and checks the one dictionary that serves as both form field and
// page annotation, then the signature dictionary behind its /V.
TEST(SignPdf, FieldWidgetAndSignatureDictionary)
{
    struct Case
    {
        const char* name;
        // Holds the request as well as the expectation: visibility, /Reason and /Location are
        // derived from it below.
        SignParams params;
        int expectedPage;
    };
    // Page 5 of a three-page file falls back to the last page, index 2. The fractional x shows
    // that coordinates are not rounded.
    SignParams withTexts = visibleParams(5, QRectF(10.5, 20, 150, 40));   // past the last page
    // The accented letter checks that text outside ASCII survives the trip into a PDF string and
    // back.
    withTexts.reason = QStringLiteral("Approval \u00e9");
    withTexts.location = QStringLiteral("Hanoi");
    // The request names page 2, yet the table expects 0: without a stamp the widget goes on the
    // first page.
    SignParams zeroWidth = visibleParams(2, QRectF(10, 10, 0, 40));
    zeroWidth.fontSize = 30;   // ignored without a stamp
    const Case cases[] = {
        {"visible beyond the last page", std::move(withTexts), 2},
        {"invisible", params(), 0},
        {"zero width is invisible", std::move(zeroWidth), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString in = writeFile(dir, "in.pdf", threePages());
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, c.params, &error)) << error.toStdString();

        QPDF pdf;
        pdf.processFile(out.toUtf8().constData());
        QPDFObjectHandle field = onlySignatureField(pdf);
        EXPECT_EQ(field.getKey("/Type").getName(), "/Annot");
        EXPECT_EQ(field.getKey("/Subtype").getName(), "/Widget");
        QPDFObjectHandle page = field.getKey("/P");
        EXPECT_EQ(pageIndexOf(pdf, page), c.expectedPage);
        EXPECT_TRUE(annotsHold(page, field));

        // One dimension of zero is enough to make the signature invisible, as the row with height
        // 40 and width 0 shows.
        const bool visible = c.params.rect.width() > 0;
        // 4 is the annotation flag Print; 132 adds 128, Locked.
        EXPECT_EQ(field.getKey("/F").getIntValue(), visible ? 4 : 132);
        // /Rect stores two corners, not a size: a QRectF of (10.5, 20, 150, 40) becomes 10.5, 20,
        // 10.5 + 150 = 160.5 and 20 + 40 = 60. An invisible field collapses to zeros.
        std::vector<double> rect;
        for (int i = 0; i < 4; ++i)
            rect.push_back(field.getKey("/Rect").getArrayItem(i).getNumericValue());
        EXPECT_EQ(rect, visible ? (std::vector<double>{10.5, 20, 160.5, 60})
                                : (std::vector<double>{0, 0, 0, 0}));
        // Only a visible field has something to draw, so the appearance stream and the default
        // text style must be absent otherwise.
        EXPECT_EQ(field.hasKey("/AP"), visible);
        EXPECT_EQ(field.hasKey("/DA"), visible);
        if (visible) {
            // Size 0 in a default appearance tells viewers to choose the font size themselves.
            EXPECT_EQ(field.getKey("/DA").getStringValue(), "/Helv 0 Tf 0 g");
        }

        QPDFObjectHandle sig = field.getKey("/V");
        EXPECT_EQ(sig.getKey("/Type").getName(), "/Sig");
        EXPECT_EQ(sig.getKey("/Filter").getName(), "/Adobe.PPKLite");
        // Detached means that the CMS data holds no copy of the document; the signed bytes are
        // found through the byte range.
        EXPECT_EQ(sig.getKey("/SubFilter").getName(), "/adbe.pkcs7.detached");
        // A PDF date with its zone: "D:", fourteen digits from year to second, a sign, then hours
        // and minutes each followed by an apostrophe.
        EXPECT_TRUE(QRegularExpression("^D:\\d{14}[+-]\\d\\d'\\d\\d'$")
                        .match(QString::fromStdString(sig.getKey("/M").getStringValue()))
                        .hasMatch())
            << sig.getKey("/M").getStringValue();
        // Empty texts must leave their key out entirely instead of storing an empty string.
        EXPECT_EQ(sig.hasKey("/Reason"), !c.params.reason.isEmpty());
        EXPECT_EQ(sig.hasKey("/Location"), !c.params.location.isEmpty());
        if (sig.hasKey("/Reason")) {
            EXPECT_EQ(QString::fromStdString(sig.getKey("/Reason").getUTF8Value()), c.params.reason);
        }
        if (sig.hasKey("/Location")) {
            EXPECT_EQ(QString::fromStdString(sig.getKey("/Location").getUTF8Value()), c.params.location);
        }
    }
}

// A page with an earlier signature field, a text note that must survive, and /AcroForm
// listing that field and a form field that is not a signature. oldField is the signature
// field's dictionary; the page lists it, /Fields lists it only when it has /FT.
QByteArray documentWithEarlierSignatureField(const QByteArray& oldField, const QByteArray& oldValue = {})
{
    RawPdf raw;
    // The value is added before the field so that its object number is known. Without a value the
    // 0 goes unused, as such a field must not contain VALUE.
    const int value = oldValue.isEmpty() ? 0 : raw.add(oldValue);
    QByteArray field = oldField;
    // If the value became object 3, "/V VALUE" turns into "/V 3 0 R".
    field.replace("VALUE", QByteArray::number(value) + " 0 R");
    const int old = raw.add(field);
    const int note = raw.add("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (kept) >>");
    const int textField = raw.add("<< /FT /Tx /T (Name) >>");
    // The page names its parent and the parent names the page, so one number has to be reserved
    // before either body is written.
    const int pages = raw.reserve();
    const int page = raw.add("<< /Type /Page /Parent " + QByteArray::number(pages) +
                             " 0 R /MediaBox [0 0 200 200] /Annots [" + QByteArray::number(old) + " 0 R " +
                             QByteArray::number(note) + " 0 R] >>");
    raw.set(pages, "<< /Type /Pages /Count 1 /Kids [" + QByteArray::number(page) + " 0 R] >>");
    // A widget without /FT stays out of /Fields and is reachable only through the page's /Annots.
    const QByteArray listed = oldField.contains("/FT") ? QByteArray::number(old) + " 0 R " : QByteArray();
    const int catalog = raw.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R /AcroForm << /Fields [" +
                                listed + QByteArray::number(textField) + " 0 R] /DA (/Helv 0 Tf 0 g) >> >>");
    return raw.build(catalog);
}

// Serves both /Fields and /Annots: an entry is named by its /T or, like the text note, by its
// subtype. Order is kept, so comparing the lists also checks where the new field was put.
QStringList namesOf(QPDFObjectHandle list)
{
    QStringList names;
    for (int i = 0; list.isArray() && i < list.getArrayNItems(); ++i) {
        QPDFObjectHandle entry = list.getArrayItem(i);
        names << QString::fromStdString(entry.hasKey("/T") ? entry.getKey("/T").getUTF8Value()
                                                           : entry.getKey("/Subtype").getName());
    }
    return names;
}

TEST(SignPdf, EmptySignatureFieldsAreDroppedSignedOnesKept)
{
    // The contents are a single zero byte, not a real signature. What matters here is that a field
    // has a value at all, not that it verifies.
    const QByteArray sigValue = "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>";
    struct Case
    {
        const char* name;
        QByteArray input;
        bool kept;   // the earlier field survives, and so do the input's bytes
    };
    // The rows differ in what marks the earlier field: /FT without a value, both together, and a
    // value without /FT. A value alone is enough to keep it.
    const Case cases[] = {
        {"empty signature field", documentWithEarlierSignatureField("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Old) /Rect [0 0 0 0] >>"), false},
        {"signed field", documentWithEarlierSignatureField("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Old) /Rect [0 0 0 0] /V VALUE >>", sigValue), true},
        {"widget with a signature value but no /FT", documentWithEarlierSignatureField("<< /Type /Annot /Subtype /Widget /T (Old) /Rect [0 0 0 0] /V VALUE >>", sigValue), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString in = writeFile(dir, "in.pdf", c.input);
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, params(), &error)) << error.toStdString();
        // Output that starts with the whole input was extended by appending. For the empty field
        // the document is rewritten, so the input must not be a prefix.
        EXPECT_EQ(testfiles::read(out).startsWith(c.input), c.kept);

        QPDF pdf;
        pdf.processFile(out.toUtf8().constData());
        QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
        // False for the widget without /FT. That row therefore expects "Old" among the annotations
        // but not among the form's fields.
        const bool listed = c.input.contains("/FT /Sig");
        EXPECT_EQ(namesOf(acroForm.getKey("/Fields")),
                  c.kept && listed ? QStringList({"Old", "Name", "VelmoraSig1"}) : QStringList({"Name", "VelmoraSig1"}));
        EXPECT_EQ(acroForm.getKey("/DA").getStringValue(), "/Helv 0 Tf 0 g") << "other entries stay";
        EXPECT_EQ(acroForm.getKey("/SigFlags").getIntValue(), 3);
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
        EXPECT_EQ(namesOf(page.getKey("/Annots")),
                  c.kept ? QStringList({"Old", "/Text", "VelmoraSig1"}) : QStringList({"/Text", "VelmoraSig1"}));
        const ToolResult check = runTool(kQpdf, {"--check", out});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    }
}

// A second signer signs the signed document over itself: the first signature must stay
// valid and cover its own revision, the second covers the whole file.
TEST(SignPdf, SigningASignedDocumentKeepsTheEarlierSignatureValid)
{
    QTemporaryDir dir;
    const QString in = writeFile(dir, "in.pdf", threePages());
    const QString path = dir.filePath("doc.pdf");
    QString error;
    ASSERT_TRUE(signPdf(in, path, visibleParams(0, QRectF(20, 20, 160, 50)), &error)) << error.toStdString();
    const QByteArray first = testfiles::read(path);
    // Input and output are the same path, so the document must be read completely before it is
    // replaced. Another certificate is used so that the two signers can be told apart.
    ASSERT_TRUE(signPdf(path, path, params(certificates().oddName), &error)) << error.toStdString();
    const QByteArray both = testfiles::read(path);

    EXPECT_TRUE(both.startsWith(first)) << "the first revision is kept byte for byte";
    const ToolResult sig = runTool(kPdfsig, {path});
    EXPECT_EQ(sig.output.count("Signature is Valid."), 2) << sig.output.toStdString();
    // Only the first signature stops short of the file's end, because the second revision was
    // appended after it.
    EXPECT_EQ(sig.output.count("Not total document signed"), 1) << sig.output.toStdString();
    EXPECT_TRUE(sig.output.contains("VelmoraSig1") && sig.output.contains("VelmoraSig2")) << sig.output.toStdString();
    const ToolResult check = runTool(kQpdf, {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();

    const QList<SignatureInfo> sigs = signaturesOf(both, path);
    ASSERT_EQ(sigs.size(), 2);
    EXPECT_TRUE(sigs[0].valid && sigs[1].valid) << sigs[0].error.toStdString() << sigs[1].error.toStdString();
    EXPECT_EQ(sigs[0].signer, kSignerName);
    // The name has brackets and a letter outside ASCII, which must come through the certificate
    // unchanged.
    EXPECT_EQ(sigs[1].signer, QStringLiteral("Ana (Test) \u00dc"));

    // The new range is exact over the whole file; the old one ends where its revision did.
    const qint64 p = contentsOffset(both.mid(first.size())) + first.size();
    const qint64 length = both.size();
    EXPECT_EQ(byteRange(both.mid(first.size())), (QList<qint64>{0, p, p + 32770, length - p - 32770}));
    const QList<qint64> old = byteRange(first);
    ASSERT_EQ(old.size(), 4);
    // Start plus length of the second range is where coverage ends, which must be the size of the
    // first revision.
    EXPECT_EQ(old[2] + old[3], first.size());
}

// Readers told /NeedAppearances draw every field anew from its value, and poppler then
// leaves the signature stamp blank: the signed copy carries the appearances instead, also
// for a field that had none, and in the incremental update of a signed document too.
TEST(SignPdf, FormAskingForNewAppearancesIsSignedWithItsStampDrawn)
{
    // cityRect repeats the text field's /Rect [50 300 250 330] as position and size. The two areas
    // do not overlap, so ink in one cannot count for the other.
    const QRectF cityRect(50, 300, 200, 30), stampRect(50, 120, 220, 60);
    for (const bool alreadySigned : {false, true}) {
        SCOPED_TRACE(alreadySigned ? "signed before: incremental update" : "rewritten");
        RawPdf raw;
        // Page tree, page and widgets refer to each other, so the numbers of the first two are
        // fixed before any body is written.
        const int pages = raw.reserve();
        const int page = raw.reserve();
        const int font = raw.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        const QByteArray p = QByteArray::number(page) + " 0 R";
        const int city = raw.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /V (Hanoi) /DA (/Helv 14 Tf 0 g) /F 4"
                                 " /Rect [50 300 250 330] /P " + p + " >>");
        // The same references fill the page's /Annots and the form's /Fields, since each widget
        // here is also its field.
        QByteArray fields = QByteArray::number(city) + " 0 R";
        // A field with a signature value is what sends signPdf down the appending route; nothing
        // in this test verifies that stub.
        if (alreadySigned) {
            const int value = raw.add("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
                                      " /ByteRange [0 0 0 0] /Contents <00> >>");
            fields += " " + QByteArray::number(raw.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (earlier) /F 132"
                                                       " /Rect [0 0 0 0] /V " + QByteArray::number(value) + " 0 R /P "
                                                       + p + " >>")) + " 0 R";
        }
        raw.set(page, "<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 400 400] /Annots ["
                          + fields + "] >>");
        raw.set(pages, "<< /Type /Pages /Kids [" + p + "] /Count 1 >>");
        const int catalog = raw.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R /AcroForm << /Fields ["
                                    + fields + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv " + QByteArray::number(font)
                                    + " 0 R >> >> /NeedAppearances true >> >>");
        QTemporaryDir dir;
        const QString in = writeFile(dir, "form.pdf", raw.build(catalog));
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, visibleParams(0, stampRect), &error)) << error.toStdString();

        QPDF pdf;
        pdf.processFile(out.toUtf8().constData());
        QPDFObjectHandle flag = pdf.getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
        // Passes when the key is absent as well as when it is false, since both tell readers to
        // use the stored appearances.
        EXPECT_FALSE(flag.isBool() && flag.getBoolValue());
        EXPECT_EQ(runTool(kQpdf, {"--check", out}).exitCode, 0);
        // Poppler draws a field without an appearance by itself, PDFium only when told
        // to: the field that had none carries one that draws its value.
        QPDFObjectHandle cityWidget;
        QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots");
        for (int i = 0; i < annots.getArrayNItems(); ++i)
            if (annots.getArrayItem(i).getKey("/T").isString() && annots.getArrayItem(i).getKey("/T").getUTF8Value() == "city")
                cityWidget = annots.getArrayItem(i);
        // Stops here if the field was lost, since the lookups below need a dictionary.
        ASSERT_TRUE(cityWidget.isDictionary());
        QPDFObjectHandle look = cityWidget.getKey("/AP").getKey("/N");
        ASSERT_TRUE(look.isStream());
        // getStreamData undoes the stream's filters, so the search sees drawing operators even if
        // the stream is compressed.
        const std::shared_ptr<Buffer> drawn = look.getStreamData();
        EXPECT_NE(std::string(reinterpret_cast<const char*>(drawn->getBuffer()), drawn->getSize()).find("(Hanoi) Tj"),
                  std::string::npos);

        // At 72 dpi a pixel is a point; y turned downwards.
        const ToolResult rendered = runTool(QStringLiteral("pdftoppm"),
                                            {"-r", "72", "-png", "-singlefile", out, dir.filePath("page")});
        ASSERT_EQ(rendered.exitCode, 0) << rendered.output.toStdString();
        const QImage image(dir.filePath("page.png"));
        ASSERT_EQ(image.size(), QSize(400, 400));
        // Counts dark pixels inside a rectangle given in PDF coordinates. QRectF::bottom() is y
        // plus height, the upper edge on the page, so 400 minus it is the first image row: the
        // stamp at y 120 to 180 covers rows 220 to 279.
        const auto inkIn = [&image](const QRectF& r) {
            int ink = 0;
            const QRect px = QRectF(r.left(), 400 - r.bottom(), r.width(), r.height()).toRect();
            // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in
            // both loops.
            for (int y = px.top(); y <= px.bottom(); ++y)
                for (int x = px.left(); x <= px.right(); ++x)
                    ink += qGray(image.pixel(x, y)) < 128;
            return ink;
        };
        EXPECT_GT(inkIn(stampRect), 100);   // the signer's name and the date
        EXPECT_GT(inkIn(cityRect), 30);     // "Hanoi"
    }
}

// Covers each way the form can be absent or unusable. In every case the output must have a proper
// /Fields array with just the new signature.
TEST(SignPdf, FormIsMadeWhenMissing)
{
    struct Case
    {
        const char* name;
        // Raw PDF text placed in the catalog dictionary; empty leaves the catalog without a form.
        QByteArray catalogEntries;
    };
    const Case cases[] = {
        {"no /AcroForm", {}},
        {"/AcroForm without /Fields", "/AcroForm << /DA (/Helv 0 Tf 0 g) /SigFlags 1 >>"},
        {"/Fields not an array", "/AcroForm << /Fields 7 >>"},
        {"/AcroForm not a dictionary", "/AcroForm 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPdf raw;
        const int catalog = raw.addCatalogWithPages({QSizeF(200, 200), QSizeF(200, 200)}, c.catalogEntries);
        QTemporaryDir dir;
        const QString in = writeFile(dir, "in.pdf", raw.build(catalog));
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, params(), &error)) << error.toStdString();
        QPDF pdf;
        pdf.processFile(out.toUtf8().constData());
        // The returned field is not needed; the checks inside the helper are the test. They also
        // require /SigFlags to be 3, so the row that starts with 1 shows that the flag is raised.
        onlySignatureField(pdf);
    }
}

// One PFX and what its signature should show. An empty signer means the certificate has no common
// name; the count includes the signer's own certificate.
struct CertificateCase
{
    const char* name;
    QString pfx;
    QString signer;
    int certificatesCarried;
};

// Each PFX variant must sign and then verify, with the expected name and certificates found in the
// result.
TEST(SignPdf, CertificateVariantsSignAndVerify)
{
    const Certificates& certs = certificates();
    // Two CA certificates plus the signer's own give 3; the other rows carry the signer's alone.
    const CertificateCase cases[] = {
        {"self-signed, no CA certificates", certs.selfSigned, kSignerName, 1},
        {"two CA certificates", certs.withTwoCas, kSignerName, 3},
        {"legacy export", certs.legacy, kSignerName, 1},
        {"exported without a MAC", certs.noMac, kSignerName, 1},
        {"expired", certs.expired, QStringLiteral("Expired Signer"), 1},
        {"no common name", certs.noCommonName, QString(), 1},
    };
    for (const CertificateCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString in = writeFile(dir, "in.pdf", threePages());
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, params(c.pfx), &error)) << error.toStdString();

        const QByteArray bytes = testfiles::read(out);
        const QList<SignatureInfo> sigs = signaturesOf(bytes, out);
        ASSERT_EQ(sigs.size(), 1);
        // Holds for the expired certificate too: valid speaks of the signature matching the
        // document, not of the certificate's dates.
        EXPECT_TRUE(sigs[0].valid);
        EXPECT_EQ(sigs[0].signer, c.signer);
        EXPECT_EQ(sigs[0].signer.isEmpty(), c.signer.isEmpty());

        // The CA certificates travel in the signature.
        const QByteArray der = QByteArray::fromHex(bytes.mid(contentsOffset(bytes) + 1, 32768));
        ossl::Bio bio(BIO_new_mem_buf(der.constData(), int(der.size())));
        ossl::Cms cms(d2i_CMS_bio(bio.get(), nullptr));
        ASSERT_TRUE(cms);
        // CMS_get1_certs returns a new stack that the caller must free, hence the owning wrapper.
        // It is null when no certificates are carried, which the next line counts as 0.
        ossl::CertStack carried(CMS_get1_certs(cms.get()));
        EXPECT_EQ(carried ? sk_X509_num(carried.get()) : 0, c.certificatesCarried);
    }
}

}  // namespace
