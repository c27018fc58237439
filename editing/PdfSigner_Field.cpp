/*
 * Turns the in-memory document into one that carries an unsigned signature field, ready for the
 * output steps to fill in. addSignatureField drives the work: it first decides between an
 * incremental update and a rewrite, then makes the signature dictionary, hangs a widget on a page,
 * draws its look if it is visible and enters it in the form. The signature value and its byte
 * range are placeholders of fixed width here. Along the way the helpers collect the numbers of new
 * and changed objects in m_changedObjects, so a new edit to an existing object needs a matching
 * touch or the incremental update leaves it out.
 */
#include "PdfSigner.h"

#include <QDateTime>
#include <QSet>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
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
// The sum of two annotation flag bits, 128 for Locked and 4 for Print.
constexpr int kFlagPrintLocked = 132;   // Print | Locked
constexpr int kSigFlags = 3;            // SignaturesExist | AppendOnly

// qpdf returns names with their leading slash, so name must be given as "/Sig", not "Sig". The
// type is tested first because getName is meant for name objects only.
bool isNamed(QOH object, const char* name)
{
    return object.isName() && object.getName() == name;
}

bool hasSigFieldType(QOH annot)
{
    return annot.hasKey("/FT") && isNamed(annot.getKey("/FT"), "/Sig");
}

// Asks for an explicit /Type of /Sig in the value. That entry is optional in a signature
// dictionary, which is why isSignedField also accepts a dictionary without it when the field's own
// type is /Sig.
bool hasSignatureValue(QOH annot)
{
    if (!annot.hasKey("/V"))
        return false;
    QOH value = annot.getKey("/V");
    return value.isDictionary() && value.hasKey("/Type") && isNamed(value.getKey("/Type"), "/Sig");
}

// A signature field that has been signed: a value of type /Sig, or any dictionary value of
// a field of type /Sig; also looks into the field's kids. seen stops shared or looping kids.
bool isSignedField(QOH field, std::set<QPDFObjGen>& seen)
{
    if (!field.isDictionary())
        return false;
    // Only indirect objects are tracked: direct ones have no number of their own, so the second
    // one met would pass for a repeat and be skipped. A loop has to go through an indirect
    // reference, so this is enough to end the walk.
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
        return false;
    // A signature field that is still empty has no /V; getKey then gives a null object, which is
    // no dictionary, and the field does not count as signed.
    if (hasSignatureValue(field) || (hasSigFieldType(field) && field.getKey("/V").isDictionary()))
        return true;
    QOH kids = field.getKey("/Kids");
    for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i)
        if (isSignedField(kids.getArrayItem(i), seen))
            return true;
    return false;
}

// The entries of an array without the dictionaries that drop() picks, in their order.
template <typename Drop>
QOH withoutEntries(QOH array, Drop drop)
{
    // Fills a new array and leaves the given one as it was, so the caller has to store the result.
    // Entries that are not dictionaries are kept without asking drop().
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
    // The sign is taken off before dividing, so neither part comes out negative. For example,
    // -12600 seconds give 210 minutes, then 3 hours and 30 minutes: "-03'30'".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return (offset < 0 ? "-" : "+") + QByteArray::number(minutes / 60).rightJustified(2, '0') + '\'' +
           QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
}

// A negative page or a rectangle without area asks for an invisible signature; that is a valid
// request, not an error.
bool isVisible(const SignParams& params)
{
    return params.page >= 0 && params.rect.width() > 0 && params.rect.height() > 0;
}

}  // namespace

// Callers go on with the returned handle, as it is the reference that carries the new object
// number.
QOH PdfSigner::makeIndirect(QOH object)
{
    QOH made = m_qpdf.makeIndirectObject(object);
    m_changedObjects.insert(made.getObjGen());
    return made;
}

// A direct object is skipped because it is written as part of the object that contains it; the
// caller must touch that container instead. Repeated calls do no harm, since the numbers are kept
// in a set.
void PdfSigner::touch(QOH object)
{
    if (object.isIndirect())
        m_changedObjects.insert(object.getObjGen());
}

QOH PdfSigner::touchTree(QOH object)
{
    // An explicit stack replaces recursion, and seen ends loops between objects. The walk follows
    // every key, so an object with a link to a page would pull in the page tree through /Parent
    // and mark far more than was made.
    std::vector<QOH> pending{object};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        QOH item = pending.back();
        pending.pop_back();
        if (item.isIndirect()) {
            if (!seen.insert(item.getObjGen()).second)
                continue;
            touch(item);
        }
        // A stream's references sit in its dictionary, so the walk goes on from there.
        if (item.isStream())
            item = item.getDict();
        if (item.isDictionary()) {
            for (const std::string& key : item.getKeys())
                pending.push_back(item.getKey(key));
        } else if (item.isArray()) {
            for (int i = 0; i < item.getArrayNItems(); ++i)
                pending.push_back(item.getArrayItem(i));
        }
    }
    return object;
}

bool PdfSigner::holdsSignature()
{
    // One set serves both loops: a field already examined through a page's annotations is not
    // walked again from the form. Both places are searched because a signed field may be listed in
    // only one of them.
    std::set<QPDFObjGen> seen;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_qpdf).getAllPages()) {
        QOH annots = page.getObjectHandle().getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
            if (isSignedField(annots.getArrayItem(i), seen))
                return true;
    }
    QOH fields = m_qpdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i)
        if (isSignedField(fields.getArrayItem(i), seen))
            return true;
    return false;
}

// Field names must differ: readers take two fields of one name for widgets of one field,
// and a document signed here before already has "VelmoraSig1".
QString PdfSigner::unusedFieldName()
{
    QSet<QString> used;
    const auto collect = [&used](QOH list) {
        for (int i = 0; list.isArray() && i < list.getArrayNItems(); ++i) {
            QOH name = list.getArrayItem(i).getKey("/T");
            if (name.isString())
                used.insert(QString::fromStdString(name.getUTF8Value()));
        }
    };
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_qpdf).getAllPages())
        collect(page.getObjectHandle().getKey("/Annots"));
    collect(m_qpdf.getRoot().getKey("/AcroForm").getKey("/Fields"));
    // Takes the first free number: with VelmoraSig1 and VelmoraSig3 in use the result is
    // VelmoraSig2. The loop ends because the set of used names is finite.
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("VelmoraSig%1").arg(n);
        if (!used.contains(name))
            return name;
    }
}

void PdfSigner::removeSignatureFields()
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_qpdf).getAllPages()) {
        QOH pageDict = page.getObjectHandle();
        if (!pageDict.hasKey("/Annots") || !pageDict.getKey("/Annots").isArray())
            continue;
        // Nothing is touched here because this runs only for a document that is not updated
        // incrementally, and the record of changed objects serves that update alone.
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
    // Local time and offset come from the same QDateTime, so they agree even around a change to or
    // from daylight saving time.
    const QByteArray signingTime =
        "D:" + now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + pdfUtcOffset(now);

    QOH signature = makeIndirect(QOH::newDictionary());
    signature.replaceKey("/Type", QOH::newName("/Sig"));
    signature.replaceKey("/Filter", QOH::newName("/Adobe.PPKLite"));
    signature.replaceKey("/SubFilter", QOH::newName("/adbe.pkcs7.detached"));
    signature.replaceKey("/M", QOH::newString(signingTime.toStdString()));
    if (!m_params.reason.isEmpty())
        signature.replaceKey("/Reason", QOH::newUnicodeString(m_params.reason.toUtf8().toStdString()));
    if (!m_params.location.isEmpty())
        signature.replaceKey("/Location", QOH::newUnicodeString(m_params.location.toUtf8().toStdString()));
    // The room is reserved before writing because a longer value put in later would shift the
    // bytes behind it. 16384 zero bytes become 32768 hex digits in the file.
    signature.replaceKey("/Contents", QOH::newString(std::string(size_t(PdfSigner::kSignatureRoom), '\0')));
    QOH byteRange = QOH::newArray();
    byteRange.appendItem(QOH::newInteger(0));
    // The array reads 0 and three times 9999999999. Offsets stay below 2147483648, which also has
    // ten digits, so real values never need more room than the placeholders.
    for (int i = 0; i < 3; ++i)
        byteRange.appendItem(QOH::newInteger(kByteRangePlaceholder));
    signature.replaceKey("/ByteRange", byteRange);
    return signature;
}

bool PdfSigner::addSignatureField()
{
    // Must be decided before the new widget is attached: its own /V would otherwise count as an
    // existing signature and send each document down the incremental path.
    m_incremental = holdsSignature();
    // Only empty signature fields can be left here: a signed one sends the document down
    // the incremental path, which keeps every field.
    if (!m_incremental)
        removeSignatureFields();
    QOH signature = makeSignatureDictionary();
    const bool visible = isVisible(m_params);
    const QRectF& r = m_params.rect;

    QOH widget = makeIndirect(QOH::newDictionary());
    widget.replaceKey("/Type", QOH::newName("/Annot"));
    widget.replaceKey("/Subtype", QOH::newName("/Widget"));
    widget.replaceKey("/FT", QOH::newName("/Sig"));
    // The name is chosen after empty signature fields were removed, so their names are free again,
    // and before this widget is attached.
    widget.replaceKey("/T", QOH::newUnicodeString(unusedFieldName().toStdString()));
    if (visible) {
        // /Rect wants two opposite corners while QRectF holds a corner and a size: x 50, y 700,
        // width 200, height 60 become [50 700 250 760].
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
    // The objects made so far stay in memory only; run() stops at the first step that returns
    // false, so no file is written.
    if (pages.empty())
        return fail(QStringLiteral("PDF has no pages"));
    // A page past the end falls back to the last one: index 12 in a document of 5 pages becomes 4.
    // An invisible signature goes on the first page.
    const int pageIndex = visible ? std::min(m_params.page, int(pages.size()) - 1) : 0;
    QOH page = pages[size_t(pageIndex)].getObjectHandle();
    widget.replaceKey("/P", page);
    touch(page);

    // An /Annots that is not an array (a damaged file) is replaced like a missing one, or
    // the widget would silently not be attached.
    if (page.hasKey("/Annots") && page.getKey("/Annots").isArray()) {
        page.getKey("/Annots").appendItem(widget);
        // An indirect array is an object of its own and must be recorded itself. A direct one is
        // written with the page, which was touched above.
        touch(page.getKey("/Annots"));
    } else {
        QOH annots = QOH::newArray();
        annots.appendItem(widget);
        page.replaceKey("/Annots", makeIndirect(annots));
    }

    if (visible) {
        QOH appearance = QOH::newDictionary();
        appearance.replaceKey("/N", makeAppearance());
        widget.replaceKey("/AP", appearance);
        widget.replaceKey("/DA", QOH::newString("/Helv 0 Tf 0 g"));
    }
    // The field is registered first, so that the form exists when its appearance setting is looked
    // at.
    registerField(widget);
    settleFieldAppearances();
    return true;
}

void PdfSigner::settleFieldAppearances()
{
    QOH acroForm = m_qpdf.getRoot().getKey("/AcroForm");
    if (!acroForm.isDictionary() || !acroForm.hasKey("/NeedAppearances"))
        return;
    QPDFAcroFormDocumentHelper form(m_qpdf);
    if (form.getNeedAppearances()) {
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_qpdf).getAllPages()) {
            for (QPDFAnnotationObjectHelper& widget : form.getWidgetAnnotationsForPage(page)) {
                // An appearance the file already holds is kept as it is.
                if (!widget.getAppearanceStream("/N").isNull())
                    continue;
                QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(widget);
                // The new signature widget is met here too; when it is invisible it has no
                // appearance, but its type /Sig keeps it from being drawn.
                const std::string type = field.getFieldType();
                // qpdf draws text and choice fields; buttons carry their looks as states.
                if (type != "/Tx" && type != "/Ch")
                    continue;
                field.generateAppearance(widget);
                QOH look = widget.getAppearanceStream("/N");
                if (!look.isStream())
                    continue;
                // The value is drawn in by a filter qpdf runs when the stream is read;
                // the update writes streams as they are held, so the drawn form is kept.
                look.replaceStreamData(look.getStreamData(qpdf_dl_generalized), QOH::newNull(), QOH::newNull());
                touchTree(look);
                touch(widget.getObjectHandle());
                // The new look is linked from /AP, which may be an indirect object apart from the
                // widget and then has to be recorded as well.
                touch(widget.getObjectHandle().getKey("/AP"));
                touch(page.getObjectHandle().getKey("/Annots"));
            }
        }
    }
    // The key goes even when its value is false; in that case no field was redrawn above.
    acroForm.removeKey("/NeedAppearances");
    touch(acroForm);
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
        // The characters of all lines are gathered first, so that one subset serves the whole
        // stamp.
        for (const QString& line : lines)
            characters.unite(FontSubset::charactersOf(line));
        subset = FontSubset::forCharacters(characters);
    }
    // The content and the font resource below must follow the same isValid test, or the text would
    // select a font that the resources do not offer.
    const QByteArray content = signaturestamp::content(lines, m_params, subset.isValid() ? &subset : nullptr);

    QOH fonts = QOH::newDictionary();
    if (subset.isValid()) {
        fonts.replaceKey("/VLFont", touchTree(stampfont::embed(m_qpdf, subset)));
    } else {
        QOH font = QOH::newDictionary();
        font.replaceKey("/Type", QOH::newName("/Font"));
        font.replaceKey("/Subtype", QOH::newName("/Type1"));
        font.replaceKey("/BaseFont", QOH::newName("/Helvetica"));
        // Names beyond ASCII ("Ü") are written in it.
        font.replaceKey("/Encoding", QOH::newName("/WinAnsiEncoding"));
        fonts.replaceKey("/Helv", makeIndirect(font));
    }
    QOH resources = QOH::newDictionary();
    resources.replaceKey("/Font", fonts);

    QOH stream = m_qpdf.newStream(content.toStdString());
    // newStream already returns an indirect object, so it only needs recording, not makeIndirect.
    touch(stream);
    QOH dict = stream.getDict();
    dict.replaceKey("/Type", QOH::newName("/XObject"));
    dict.replaceKey("/Subtype", QOH::newName("/Form"));
    dict.replaceKey("/FormType", QOH::newInteger(1));
    // The box starts at 0, 0 because the form has its own coordinates; /Rect places it on the
    // page. With the same width and height in both, the stamp is not scaled.
    dict.replaceKey("/BBox", realArray({0.0, 0.0, m_params.rect.width(), m_params.rect.height()}));
    dict.replaceKey("/Resources", resources);
    return stream;
}

void PdfSigner::registerField(QOH widget)
{
    QOH root = m_qpdf.getRoot();
    // Recorded up front because the root changes when /AcroForm is added or is held directly in
    // it. The same reasoning applies one level down: a direct /Fields is written with the form.
    touch(root);
    // An /AcroForm that is not a dictionary (a damaged file) is replaced like a missing
    // one: keys set on it would be lost and the signature would not be found.
    if (root.hasKey("/AcroForm") && root.getKey("/AcroForm").isDictionary()) {
        QOH acroForm = root.getKey("/AcroForm");
        touch(acroForm);
        QOH fields = acroForm.getKey("/Fields");
        if (!fields.isArray()) {
            fields = makeIndirect(QOH::newArray());
            acroForm.replaceKey("/Fields", fields);
        }
        fields.appendItem(widget);
        touch(fields);
        acroForm.replaceKey("/SigFlags", QOH::newInteger(kSigFlags));
        return;
    }
    // The fields array stays direct inside the new form, so recording the form through
    // makeIndirect covers both.
    QOH fields = QOH::newArray();
    fields.appendItem(widget);
    QOH acroForm = QOH::newDictionary();
    acroForm.replaceKey("/Fields", fields);
    acroForm.replaceKey("/SigFlags", QOH::newInteger(kSigFlags));
    root.replaceKey("/AcroForm", makeIndirect(acroForm));
}
