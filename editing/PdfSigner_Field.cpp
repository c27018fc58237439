#include "PdfSigner.h"

#include <QDateTime>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>

#include "SignatureReader.h"
#include "FontSubset.h"
#include "SignatureStamp.h"
#include "StampFont.h"

namespace {

using QOH = QPDFObjectHandle;

// Ten digits each, wider than any real offset, so the final range fits over it.
constexpr long long kByteRangePlaceholder = 9999999999LL;

constexpr int kFlagPrint = 4;
constexpr int kFlagPrintLocked = 132;   // Print | Locked
constexpr int kSigFlags = 3;            // SignaturesExist | AppendOnly

bool isNamed(QOH object, const char* name)
{
    return object.isName() && object.getName() == name;
}

bool hasSigFieldType(QOH annot)
{
    return annot.hasKey("/FT") && isNamed(annot.getKey("/FT"), "/Sig");
}

bool hasSignatureValue(QOH annot)
{
    if (!annot.hasKey("/V"))
        return false;
    QOH value = annot.getKey("/V");
    return value.isDictionary() && value.hasKey("/Type") && isNamed(value.getKey("/Type"), "/Sig");
}

// The entries of an array without the dictionaries that drop() picks, in their order.
template <typename Drop>
QOH withoutEntries(QOH array, Drop drop)
{
    QOH kept = QOH::newArray();
    const int count = array.getArrayNItems();
    for (int i = 0; i < count; ++i) {
        QOH entry = array.getArrayItem(i);
        if (!(entry.isDictionary() && drop(entry)))
            kept.appendItem(entry);
    }
    return kept;
}

QOH realArray(std::initializer_list<double> values)
{
    QOH array = QOH::newArray();
    for (double v : values)
        array.appendItem(QOH::newReal(v));
    return array;
}

// "+02'00'" for two hours east of Universal Time.
QByteArray pdfUtcOffset(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return (offset < 0 ? "-" : "+") + QByteArray::number(minutes / 60).rightJustified(2, '0') + '\'' +
           QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
}

bool isVisible(const SignParams& params)
{
    return params.page >= 0 && params.rect.width() > 0 && params.rect.height() > 0;
}

}  // namespace

void PdfSigner::removeSignatureFields()
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_qpdf).getAllPages()) {
        QOH pageDict = page.getObjectHandle();
        if (!pageDict.hasKey("/Annots") || !pageDict.getKey("/Annots").isArray())
            continue;
        pageDict.replaceKey("/Annots", withoutEntries(pageDict.getKey("/Annots"), [](QOH annot) {
                                return hasSigFieldType(annot) || hasSignatureValue(annot);
                            }));
    }
    QOH root = m_qpdf.getRoot();
    if (!root.hasKey("/AcroForm"))
        return;
    QOH acroForm = root.getKey("/AcroForm");
    if (acroForm.isDictionary() && acroForm.hasKey("/Fields") && acroForm.getKey("/Fields").isArray())
        acroForm.replaceKey("/Fields", withoutEntries(acroForm.getKey("/Fields"), hasSigFieldType));
}

QOH PdfSigner::makeSignatureDictionary()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray signingTime =
        "D:" + now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + pdfUtcOffset(now);

    QOH signature = m_qpdf.makeIndirectObject(QOH::newDictionary());
    signature.replaceKey("/Type", QOH::newName("/Sig"));
    signature.replaceKey("/Filter", QOH::newName("/Adobe.PPKLite"));
    signature.replaceKey("/SubFilter", QOH::newName("/adbe.pkcs7.detached"));
    signature.replaceKey("/M", QOH::newString(signingTime.toStdString()));
    if (!m_params.reason.isEmpty())
        signature.replaceKey("/Reason", QOH::newUnicodeString(m_params.reason.toUtf8().toStdString()));
    if (!m_params.location.isEmpty())
        signature.replaceKey("/Location", QOH::newUnicodeString(m_params.location.toUtf8().toStdString()));
    signature.replaceKey("/Contents", QOH::newString(std::string(size_t(PdfSigner::kSignatureRoom), '\0')));
    QOH byteRange = QOH::newArray();
    byteRange.appendItem(QOH::newInteger(0));
    for (int i = 0; i < 3; ++i)
        byteRange.appendItem(QOH::newInteger(kByteRangePlaceholder));
    signature.replaceKey("/ByteRange", byteRange);
    return signature;
}

bool PdfSigner::addSignatureField()
{
    removeSignatureFields();
    QOH signature = makeSignatureDictionary();
    const bool visible = isVisible(m_params);
    const QRectF& r = m_params.rect;

    QOH widget = m_qpdf.makeIndirectObject(QOH::newDictionary());
    widget.replaceKey("/Type", QOH::newName("/Annot"));
    widget.replaceKey("/Subtype", QOH::newName("/Widget"));
    widget.replaceKey("/FT", QOH::newName("/Sig"));
    widget.replaceKey("/T", QOH::newUnicodeString("VelmoraSig1"));
    if (visible) {
        widget.replaceKey("/Rect", realArray({r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}));
        widget.replaceKey("/F", QOH::newInteger(kFlagPrint));
    } else {
        QOH zero = QOH::newArray();
        for (int i = 0; i < 4; ++i)
            zero.appendItem(QOH::newInteger(0));
        widget.replaceKey("/Rect", zero);
        widget.replaceKey("/F", QOH::newInteger(kFlagPrintLocked));
    }
    widget.replaceKey("/V", signature);

    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(m_qpdf).getAllPages();
    if (pages.empty())
        return fail(QStringLiteral("PDF has no pages"));
    const int pageIndex = visible ? std::min(m_params.page, int(pages.size()) - 1) : 0;
    QOH page = pages[size_t(pageIndex)].getObjectHandle();
    widget.replaceKey("/P", page);

    // An /Annots that is not an array (a damaged file) is replaced like a missing one, or
    // the widget would silently not be attached.
    if (page.hasKey("/Annots") && page.getKey("/Annots").isArray()) {
        page.getKey("/Annots").appendItem(widget);
    } else {
        QOH annots = QOH::newArray();
        annots.appendItem(widget);
        page.replaceKey("/Annots", m_qpdf.makeIndirectObject(annots));
    }

    if (visible) {
        QOH appearance = QOH::newDictionary();
        appearance.replaceKey("/N", makeAppearance());
        widget.replaceKey("/AP", appearance);
        widget.replaceKey("/DA", QOH::newString("/Helv 0 Tf 0 g"));
    }
    registerField(widget);
    return true;
}

QOH PdfSigner::makeAppearance()
{
    const QStringList lines = signaturestamp::lines(certCommonName(m_certificate.get()),
                                                    QDateTime::currentDateTime(), m_params);
    // Lines in other scripts are drawn with a subset of an installed font that has their
    // glyphs; when none can be made they fall back to Helvetica.
    FontSubset subset;
    if (signaturestamp::needsEmbeddedFont(lines)) {
        QSet<char32_t> characters;
        for (const QString& line : lines)
            characters.unite(FontSubset::charactersOf(line));
        subset = FontSubset::forCharacters(characters);
    }
    const QByteArray content = signaturestamp::content(lines, m_params, subset.isValid() ? &subset : nullptr);

    QOH fonts = QOH::newDictionary();
    if (subset.isValid()) {
        fonts.replaceKey("/VLFont", stampfont::embed(m_qpdf, subset));
    } else {
        QOH font = QOH::newDictionary();
        font.replaceKey("/Type", QOH::newName("/Font"));
        font.replaceKey("/Subtype", QOH::newName("/Type1"));
        font.replaceKey("/BaseFont", QOH::newName("/Helvetica"));
        // Names beyond ASCII ("Ü") are written in it.
        font.replaceKey("/Encoding", QOH::newName("/WinAnsiEncoding"));
        fonts.replaceKey("/Helv", m_qpdf.makeIndirectObject(font));
    }
    QOH resources = QOH::newDictionary();
    resources.replaceKey("/Font", fonts);

    QOH stream = m_qpdf.newStream(content.toStdString());
    QOH dict = stream.getDict();
    dict.replaceKey("/Type", QOH::newName("/XObject"));
    dict.replaceKey("/Subtype", QOH::newName("/Form"));
    dict.replaceKey("/FormType", QOH::newInteger(1));
    dict.replaceKey("/BBox", realArray({0.0, 0.0, m_params.rect.width(), m_params.rect.height()}));
    dict.replaceKey("/Resources", resources);
    return stream;
}

void PdfSigner::registerField(QOH widget)
{
    QOH root = m_qpdf.getRoot();
    // An /AcroForm that is not a dictionary (a damaged file) is replaced like a missing
    // one: keys set on it would be lost and the signature would not be found.
    if (root.hasKey("/AcroForm") && root.getKey("/AcroForm").isDictionary()) {
        QOH acroForm = root.getKey("/AcroForm");
        QOH fields = acroForm.getKey("/Fields");
        if (!fields.isArray()) {
            fields = m_qpdf.makeIndirectObject(QOH::newArray());
            acroForm.replaceKey("/Fields", fields);
        }
        fields.appendItem(widget);
        acroForm.replaceKey("/SigFlags", QOH::newInteger(kSigFlags));
        return;
    }
    QOH fields = QOH::newArray();
    fields.appendItem(widget);
    QOH acroForm = QOH::newDictionary();
    acroForm.replaceKey("/Fields", fields);
    acroForm.replaceKey("/SigFlags", QOH::newInteger(kSigFlags));
    root.replaceKey("/AcroForm", m_qpdf.makeIndirectObject(acroForm));
}
