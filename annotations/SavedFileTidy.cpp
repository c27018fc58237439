#include "SavedFileTidy.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <map>
#include <set>
#include <vector>

#include "AnnotKeys.h"
#include "ChangedObjects.h"
#include "IncrementalUpdate.h"
#include "RewrittenObjects.h"
#include "PageResources.h"
#include "ShapeAppearance.h"

namespace {

// Reads a page's content: the font each note's text is shown with, by note id, taken
// from the "Tf" inside the note's marked-content sequence.
class NoteFontReader : public QPDFObjectHandle::ParserCallbacks
{
public:
    explicit NoteFontReader(QPDFObjectHandle properties) : m_properties(std::move(properties)) {}

    std::map<long long, std::string> fontNames;

    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            m_operands.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "BDC" || op == "BMC") {
            m_marks.push_back(op == "BDC" ? noteId() : 0);
        } else if (op == "EMC") {
            if (!m_marks.empty())
                m_marks.pop_back();
        } else if (op == "Tf" && m_operands.size() == 2 && m_operands[0].isName()) {
            for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it) {
                if (*it > 0) {
                    fontNames[*it] = m_operands[0].getName();
                    break;
                }
            }
        }
        m_operands.clear();
    }
    void handleEOF() override {}

private:
    // The id of a "/VLNote <</id n>> BDC" (or its properties named in the resources).
    long long noteId()
    {
        if (m_operands.size() != 2 || !m_operands[0].isNameAndEquals(std::string("/") + AnnotKeys::kNoteMark))
            return 0;
        QPDFObjectHandle properties = m_operands[1];
        if (properties.isName() && m_properties.isDictionary())
            properties = m_properties.getKey(properties.getName());
        if (!properties.isDictionary())
            return 0;
        QPDFObjectHandle id = properties.getKey(std::string("/") + AnnotKeys::kNoteMarkParam);
        return id.isInteger() ? id.getIntValue() : 0;
    }

    QPDFObjectHandle m_properties;
    std::vector<QPDFObjectHandle> m_operands;
    std::vector<long long> m_marks;   // the note id of each open sequence, 0 for others
};

// The font name an appearance stream shows its text with.
std::string appearanceFontName(QPDFObjectHandle stream)
{
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    const QByteArray content(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
    static const QRegularExpression tf(QStringLiteral("/([^\\s/\\[\\]()<>{}%]+)\\s+[-+.0-9]+\\s+Tf"));
    const QRegularExpressionMatch m = tf.match(QString::fromLatin1(content));
    return m.hasMatch() ? "/" + m.captured(1).toStdString() : std::string();
}

void giveAppearancesTheirFonts(QPDF& pdf)
{
    const std::string noteIdKey = std::string("/") + AnnotKeys::kNoteId;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
        bool read = false;
        std::map<long long, std::string> noteFonts;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/FreeText") ||
                !annot.getKey(noteIdKey).isString())
                continue;
            QPDFObjectHandle appearance = annot.getKey("/AP");
            QPDFObjectHandle normal = appearance.isDictionary() ? appearance.getKey("/N") : appearance;
            if (!normal.isStream())
                continue;
            if (!read) {
                NoteFontReader reader(resources.isDictionary() ? resources.getKey("/Properties")
                                                               : QPDFObjectHandle::newNull());
                page.parseContents(&reader);
                noteFonts = std::move(reader.fontNames);
                read = true;
            }
            const long long id = QString::fromStdString(annot.getKey(noteIdKey).getUTF8Value()).toLongLong();
            const auto used = noteFonts.find(id);
            const std::string name = appearanceFontName(normal);
            if (used == noteFonts.end() || name.empty() || !fonts.isDictionary() || !fonts.hasKey(used->second))
                continue;
            QPDFObjectHandle dict = normal.getDict();
            if (!dict.getKey("/Resources").isDictionary())
                dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            QPDFObjectHandle own = dict.getKey("/Resources");
            if (!own.getKey("/Font").isDictionary())
                own.replaceKey("/Font", QPDFObjectHandle::newDictionary());
            // Also when an earlier save named a font: the page's may have been replaced since.
            own.getKey("/Font").replaceKey(name, fonts.getKey(used->second));
        }
    }
}

// A translucent fill's alpha lives in the appearance's graphics state (ShapeAppearance);
// PDFium could make that state only from the annotation's /CA, which PDF applies to the
// whole annotation. The border is painted at full strength, so /CA becomes 1 again, and
// so does the state's stroking alpha, which nothing inside it strokes with.
void settleShapeOpacity(QPDF& pdf)
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (!annot.isDictionary() || !(annot.getKey("/Subtype").isNameAndEquals("/Square") ||
                                           annot.getKey("/Subtype").isNameAndEquals("/Circle")))
                continue;
            QPDFObjectHandle appearance = annot.getKey("/AP");
            QPDFObjectHandle normal = appearance.isDictionary() ? appearance.getKey("/N") : appearance;
            if (!normal.isStream())
                continue;
            QPDFObjectHandle resources = normal.getDict().getKey("/Resources");
            QPDFObjectHandle states = resources.isDictionary() ? resources.getKey("/ExtGState") : resources;
            QPDFObjectHandle state = states.isDictionary() ? states.getKey("/GS") : states;
            if (!state.isDictionary() || !state.getKey("/ca").isNumber() || state.getKey("/ca").getNumericValue() >= 1)
                continue;
            const std::shared_ptr<Buffer> data = normal.getStreamData(qpdf_dl_generalized);
            const QByteArray content(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
            if (!content.startsWith(ShapeAppearance::kFillPrologue))
                continue;
            // Left alone where already settled: a save that keeps revisions writes again
            // only what changes.
            for (QPDFObjectHandle holder : {annot, state})
                if (!holder.getKey("/CA").isNumber() || holder.getKey("/CA").getNumericValue() != 1.0)
                    holder.replaceKey("/CA", QPDFObjectHandle::newReal(1.0, 1));
        }
    }
}

// What a restyle in place could not write in memory, PDFium having no way to remove an
// entry or to change one inside another: an interior colour dropped (left as an empty
// string, no array) goes, and a border style takes the width the restyle chose (kept in a
// private key, which goes too). A border style that is an object of its own may be other
// annotations' too: the restyled one gets a copy, and theirs stays as it was.
void settleRestyledEntries(QPDF& pdf)
{
    const std::string widthKey = std::string("/") + AnnotKeys::kBorderWidth;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (!annot.isDictionary())
                continue;
            if (annot.hasKey("/IC") && !annot.getKey("/IC").isArray())
                annot.removeKey("/IC");
            if (!annot.hasKey(widthKey))
                continue;
            const QString text = QString::fromStdString(annot.getKey(widthKey).isString()
                                                            ? annot.getKey(widthKey).getUTF8Value()
                                                            : std::string());
            bool read = false;
            const double width = text.toDouble(&read);
            QPDFObjectHandle style = annot.getKey("/BS");
            if (read && width >= 0 && style.isDictionary()) {
                if (style.isIndirect()) {
                    style = style.shallowCopy();
                    annot.replaceKey("/BS", style);
                }
                style.replaceKey("/W", QPDFObjectHandle::newReal(width, 3, true));
            }
            annot.removeKey(widthKey);
        }
    }
}

// The mends of every save, on the document read from the bytes PDFium wrote. original,
// when given, holds the file the document was read from and must stay alive until in is
// written.
void mendFrom(QPDF& in, QPDF* original)
{
    if (original) {
        try {
            pageresources::restore(in, *original);
        } catch (const std::exception& e) {
            qWarning() << "[annot] page resources kept as PDFium wrote them:" << e.what();
        }
    }
    giveAppearancesTheirFonts(in);
    settleShapeOpacity(in);
    settleRestyledEntries(in);
}

// The same, original receiving the file at originalPath.
void mend(QPDF& in, QPDF& original, const QString& originalPath)
{
    bool read = false;
    if (!originalPath.isEmpty() && QFileInfo::exists(originalPath)) {
        try {
            original.setSuppressWarnings(true);
            original.processFile(QFile::encodeName(originalPath).constData());
            read = true;
        } catch (const std::exception& e) {
            qWarning() << "[annot] page resources kept as PDFium wrote them:" << e.what();
        }
    }
    mendFrom(in, read ? &original : nullptr);
}

}  // namespace

namespace savedfiletidy {

bool apply(QByteArray* pdf, const QString& originalPath)
{
    try {
        QPDF in;
        in.setSuppressWarnings(true);
        in.processMemoryFile("saved document", pdf->constData(), size_t(pdf->size()));
        // Read until the writer is done: entries put back may copy its objects.
        QPDF original;
        mend(in, original, originalPath);
        QPDFWriter writer(in);
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        *pdf = QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
        return true;
    } catch (const std::exception& e) {
        qWarning() << "[annot] saved file kept as PDFium wrote it:" << e.what();
        return false;
    }
}

bool appendMended(QByteArray* pdf, const QString& originalPath)
{
    // Built while qpdf reads *pdf in place; appended once it no longer does.
    incrementalupdate::Revision revision;
    std::size_t objects = 0;
    try {
        QPDF in;
        in.setSuppressWarnings(true);
        in.processMemoryFile("saved document", pdf->constData(), size_t(pdf->size()));
        if (in.isEncrypted()) {
            qWarning() << "[annot] encrypted document: its update is kept as PDFium wrote it";
            return false;
        }
        // Whatever qpdf mends in the page tree as it reads is not ours to write.
        QPDFPageDocumentHelper(in).getAllPages();
        const ChangedObjects before(in);
        QPDF original;
        mend(in, original, originalPath);
        const std::set<QPDFObjGen> changed = before.since(in);
        if (changed.empty())
            return true;
        objects = changed.size();
        revision = incrementalupdate::build(*pdf, in, changed);
    } catch (const std::exception& e) {
        qWarning() << "[annot] update kept as PDFium wrote it:" << e.what();
        return false;
    }
    if (revision.outcome != incrementalupdate::Outcome::Built) {
        qWarning() << "[annot] update kept as PDFium wrote it: no revision could be added" << revision.detail;
        return false;
    }
    pdf->append(revision.bytes);
    qDebug() << "[annot] mended revision appended objects=" << objects << "bytes=" << revision.bytes.size();
    return true;
}

bool keepChangesOnly(QByteArray* pdf, qint64 previousSize, bool mendToo)
{
    if (previousSize <= 0 || previousSize > pdf->size())
        return false;
    const QByteArray previousBytes = QByteArray::fromRawData(pdf->constData(), qsizetype(previousSize));
    // Built while qpdf reads *pdf in place; put in its place once it no longer does.
    incrementalupdate::Revision revision;
    std::size_t objects = 0;
    try {
        QPDF previous;
        previous.setSuppressWarnings(true);
        previous.processMemoryFile("previous revision", previousBytes.constData(), size_t(previousBytes.size()));
        QPDF in;
        in.setSuppressWarnings(true);
        in.processMemoryFile("saved document", pdf->constData(), size_t(pdf->size()));
        if (in.isEncrypted())
            return false;
        std::set<QPDFObjGen> changed = rewrittenobjects::differing(previous, in, previousSize);
        if (mendToo) {
            // Whatever qpdf mends in the page tree as it reads is not ours to write.
            QPDFPageDocumentHelper(in).getAllPages();
            const ChangedObjects before(in);
            mendFrom(in, &previous);
            const std::set<QPDFObjGen> mended = before.since(in);
            changed.insert(mended.begin(), mended.end());
        }
        objects = changed.size();
        if (!changed.empty())
            revision = incrementalupdate::build(previousBytes, in, changed);
        else
            revision.outcome = incrementalupdate::Outcome::Built;
    } catch (const std::exception& e) {
        qWarning() << "[annot] update kept as PDFium wrote it:" << e.what();
        return false;
    }
    if (revision.outcome != incrementalupdate::Outcome::Built) {
        qWarning() << "[annot] update kept as PDFium wrote it: no revision could be made" << revision.detail;
        return false;
    }
    qDebug() << "[annot] changed objects appended objects=" << objects << "bytes=" << revision.bytes.size()
             << "instead of" << pdf->size() - previousSize;
    pdf->truncate(qsizetype(previousSize));
    pdf->append(revision.bytes);
    return true;
}

}  // namespace savedfiletidy
