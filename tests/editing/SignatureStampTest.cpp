/*
 * Checks the visible stamp of a signature at three levels. Some tests sign a three-page file and
 * compare the appearance stream, read back with qpdf, against a pattern, because the date line
 * changes with the clock. Others call the signaturestamp functions directly with a fixed time to
 * pin font size, line positions and escaping. The last one signs text in several scripts and reads
 * the finished page back through pdforacle, which shows that the text survives as text and not
 * just as drawing operators.
 */
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include <qpdf/QPDF.hh>

#include "PdfOracle.h"
#include "SignPdf.h"
#include "SignatureStamp.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

using namespace signtest;

namespace {

// The appearance stream of the output's only signature field, and its dictionary.
struct Appearance
{
    std::shared_ptr<QPDF> pdf;   // the handles below live only as long as their document
    QByteArray data;
    QPDFObjectHandle dict;
};

// Signs with the given parameters and follows /AcroForm, /Fields, first field, /AP, /N to the
// stream. The data is taken raw, without decoding, so comparing it as text relies on the stream
// having no filter. If there is no stream the result is empty, and its dict is then not a
// dictionary.
Appearance signAndReadAppearance(const SignParams& p)
{
    QTemporaryDir dir;
    const QString in = writeFile(dir, "in.pdf", threePages());
    const QString out = dir.filePath("signed.pdf");
    QString error;
    EXPECT_TRUE(signPdf(in, out, p, &error)) << error.toStdString();
    auto pdf = std::make_shared<QPDF>();
    pdf->processFile(out.toUtf8().constData());
    QPDFObjectHandle field = pdf->getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    QPDFObjectHandle stream = field.getKey("/AP").getKey("/N");
    EXPECT_TRUE(stream.isStream());
    if (!stream.isStream())
        return {};
    const auto raw = stream.getRawStreamData();
    return {pdf, QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize())),
            stream.getDict()};
}

// The corner at (40, 40) places the stamp on the page; the width and height are what the cases
// vary, and they come back as the stream's /BBox.
SignParams stamp(double width, double height)
{
    SignParams p = params();
    p.page = 0;
    p.rect = QRectF(40, 40, width, height);
    return p;
}

// A piece of a regular expression, not literal text: the escaped brackets stand for those of a PDF
// string. It matches a line such as "(Date: 2025.03.04 05:06:07) Tj", whatever the time of
// signing.
const QString kDateLine = QStringLiteral("\\(Date: \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\) Tj\n");

// With size 10 in a box 60 high, the first baseline is at 60 - 2 - 10 = 48 and the next line is
// 1.2 * 10 = 12 lower. The background is filled before the text colour is set, since both use the
// "rg" fill colour.
TEST(SignatureStamp, StreamOfA200By60StampByteForByte)
{
    SignParams p = stamp(200, 60);
    p.fillBackground = true;
    p.fontSize = 10;
    Appearance ap = signAndReadAppearance(p);
    const QString expected = QStringLiteral("q\n1.000 0.961 0.784 rg\n0 0 200.00 60.00 re f\n"
                                            "0.000 0.000 0.000 rg\nBT\n/Helv 10.0 Tf\n2.0 48.0 Td\n"
                                            "\\(Velmora Test Signer\\) Tj\n0 -12.0 Td\n") +
                             kDateLine + QStringLiteral("ET Q");
    // The anchored pattern has to match the whole stream, so an extra operator before or after the
    // expected ones fails the test.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(expected))
                    .match(QString::fromLatin1(ap.data))
                    .hasMatch())
        << ap.data.toStdString();

    // Stops here if no stream was found, since the lookups below need a real dictionary.
    ASSERT_TRUE(ap.dict.isDictionary());
    EXPECT_FALSE(ap.dict.hasKey("/Filter"));
    EXPECT_EQ(ap.dict.getKey("/Type").getName(), "/XObject");
    EXPECT_EQ(ap.dict.getKey("/Subtype").getName(), "/Form");
    EXPECT_EQ(ap.dict.getKey("/FormType").getIntValue(), 1);
    // The box starts at 0, 0 and not at the 40, 40 of the rectangle: the stream draws in its own
    // coordinates.
    std::vector<double> box;
    for (int i = 0; i < 4; ++i)
        box.push_back(ap.dict.getKey("/BBox").getArrayItem(i).getNumericValue());
    EXPECT_EQ(box, (std::vector<double>{0, 0, 200, 60}));
    QPDFObjectHandle font = ap.dict.getKey("/Resources").getKey("/Font").getKey("/Helv");
    EXPECT_TRUE(font.isIndirect());
    EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type1");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
}

TEST(SignatureStamp, LinesColoursAndNamesInTheStream)
{
    struct Case
    {
        const char* name;
        SignParams params;
        QString expected;
    };
    // Colours go from 0..255 to 0..1, so 255, 0 and 51 become 1.000, 0.000 and 0.200. Backslashes
    // pass three levels: the stream holds "\(", the pattern needs "\\\(" to match that, and the
    // C++ literal doubles each backslash once more. The "\366" is the octal code of the o with
    // diaeresis in WinAnsi (0xF6).
    SignParams texts = stamp(300, 100);
    texts.reason = QStringLiteral("Approved (final)");
    texts.location = QStringLiteral("K\u00f6ln");
    texts.textR = 255;
    texts.textB = 51;
    texts.fontSize = 8;
    // Without a common name the first line is still written, as "()", so the date keeps its place
    // as the second line.
    SignParams noName = stamp(300, 100);
    noName.pfxPath = certificates().noCommonName;
    noName.fontSize = 8;
    SignParams odd = stamp(300, 100);
    odd.pfxPath = certificates().oddName;
    odd.fontSize = 8;
    const Case cases[] = {
        {"reason and location, text colour", std::move(texts),
         QStringLiteral("q\n1.000 0.000 0.200 rg\nBT\n/Helv 8.0 Tf\n2.0 90.0 Td\n"
                        "\\(Velmora Test Signer\\) Tj\n0 -9.6 Td\n") +
             kDateLine +
             QStringLiteral("0 -9.6 Td\n\\(Reason: Approved \\\\\\(final\\\\\\)\\) Tj\n"
                            "0 -9.6 Td\n\\(Location: K\\\\366ln\\) Tj\nET Q")},
        {"no common name: an empty first line", std::move(noName),
         QStringLiteral("q\n0.000 0.000 0.000 rg\nBT\n/Helv 8.0 Tf\n2.0 90.0 Td\n\\(\\) Tj\n0 -9.6 Td\n") +
             kDateLine + QStringLiteral("ET Q")},
        {"escaped and WinAnsi characters of the name", std::move(odd),
         QStringLiteral(".*\n\\(Ana \\\\\\(Test\\\\\\) \\\\334\\) Tj\n.*")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Appearance ap = signAndReadAppearance(c.params);
        // The ".*" around the name in the last case has to run across line breaks, which a dot
        // does not match by default.
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.expected),
                                       QRegularExpression::DotMatchesEverythingOption)
                        .match(QString::fromLatin1(ap.data))
                        .hasMatch())
            << ap.data.toStdString();
    }
}

// A font size of 0 asks for a fitted one. In a box 20 high, the margins of 2 leave 16, and two
// lines at 1.2 times the size give 16 / 2.4 = 6.67, written as 6.7. In each case the baseline is
// height - 2 - size, which goes negative when the text does not fit: 20 - 2 - 40 = -22. The line
// distance is 1.2 * size.
TEST(SignatureStamp, SizeFitsTheBoxWithinLimitsUnlessGiven)
{
    const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 7));
    struct Case
    {
        const char* name;
        double width, height, fontSize;
        QByteArray size, baseline, distance;
    };
    const Case cases[] = {
        {"two lines in 100 x 20", 100, 20, 0, "6.7", "11.3", "8.0"},
        {"too small: at least 4", 10, 10, 0, "4.0", "4.0", "4.8"},
        {"very large: at most 12", 2000, 1000, 0, "12.0", "986.0", "14.4"},
        {"a given size stays, even when it overflows", 100, 20, 40, "40.0", "-22.0", "48.0"},
        {"no room at all", 0.5, 0.5, 0, "4.0", "-5.5", "4.8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignParams p = stamp(c.width, c.height);
        p.fontSize = c.fontSize;
        // A short name, so the 25-character date line is the longest.
        const QStringList lines = signaturestamp::lines(QStringLiteral("Short Name"), when, p);
        // Guards the premise of the cases: "Date: 2025.03.04 05:06:07" has 25 characters. value()
        // gives an empty string if there is no second line, so the check fails without reading out
        // of range.
        ASSERT_EQ(lines.value(1).size(), 25);
        const QByteArray content = signaturestamp::content(lines, p);
        EXPECT_TRUE(content.contains("/Helv " + c.size + " Tf\n")) << content.toStdString();
        EXPECT_TRUE(content.contains("\n2.0 " + c.baseline + " Td\n")) << content.toStdString();
        EXPECT_TRUE(content.contains("\n0 -" + c.distance + " Td\n")) << content.toStdString();
    }
}

// Brackets and backslashes get a backslash, and WinAnsi characters above ASCII become octal codes:
// 0xE9 is \351 and the euro sign, 0x80, is \200. Control characters and those outside WinAnsi turn
// into "?". A line break must not get through either.
TEST(SignatureStamp, EscapingOfLines)
{
    const struct
    {
        QString line;
        QByteArray escaped;
    } cases[] = {
        {QStringLiteral("a(b)c\\d"), "a\\(b\\)c\\\\d"},
        {QStringLiteral("caf\u00e9 \u00dc \u20ac"), "caf\\351 \\334 \\200"},
        {QStringLiteral("Hu\u1ebf"), "Hu?"},
        {QStringLiteral("tab\there\nnext"), "tab?here?next"},
        {QStringLiteral("~ ok"), "~ ok"},
        {QString::fromUtf8("x\xF0\x9F\x98\x80y"), "x?y"},   // one mark for a surrogate pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(signaturestamp::escapeLine(c.line), c.escaped) << c.line.toStdString();
}

}  // namespace

namespace {

// The font depends on the text: WinAnsi alone is shown with /Helv, while one character beyond it,
// in the reason or the location, brings in /VLFont. The extracted text must have the characters
// themselves, without the escapes used in the stream.
TEST(SignatureStamp, TextInAnyScriptReadsBackInAnotherReader)
{
    struct Case
    {
        const char* name;
        QString reason, location;
        QByteArray font;   // the font the stream shows the text with
    };
    const Case cases[] = {
        {"a name in WinAnsi", {}, {}, "/Helv "},
        {"a place beyond WinAnsi", {}, QStringLiteral("Hu\u1ebf"), "/VLFont "},
        {"a Japanese reason", QString::fromUtf8("日本語の署名"), QStringLiteral("K\u00f6ln"), "/VLFont "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SignParams p = stamp(300, 60);
        p.pfxPath = certificates().oddName;
        p.reason = c.reason;
        p.location = c.location;
        const QString in = writeFile(dir, "in.pdf", threePages());
        const QString out = dir.filePath("signed.pdf");
        QString error;
        ASSERT_TRUE(signPdf(in, out, p, &error)) << error.toStdString();
        const QString text = pdforacle::extractText(out, 0);
        EXPECT_TRUE(text.contains(QStringLiteral("Ana (Test) \u00dc"))) << text.toStdString();
        if (!c.reason.isEmpty())
            EXPECT_TRUE(text.contains("Reason: " + c.reason)) << text.toStdString();
        if (!c.location.isEmpty())
            EXPECT_TRUE(text.contains("Location: " + c.location)) << text.toStdString();
        // Signs a second time into a directory of its own. The date may differ from the first
        // file, which does not matter because only the font name is looked for.
        EXPECT_TRUE(signAndReadAppearance(p).data.contains(c.font));
        // Keeps a picture of the page for a person to look at; the test does not compare it.
        // Blanks in the case name become underscores in the file name.
        pdforacle::renderPage(out, 0, 144).save(testfiles::artifactsDir() + "/stamp_" +
                                                QString::fromLatin1(c.name).replace(' ', '_') + ".png");
        QString report;
        EXPECT_TRUE(pdforacle::qpdfCheck(out, &report)) << report.toStdString();
    }
}

}  // namespace
