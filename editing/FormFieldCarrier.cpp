#include "FormFieldCarrier.h"

#include <QDebug>
#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

#include "IncrementalUpdate.h"
#include "PageTreeView.h"

namespace {

using QOH = QPDFObjectHandle;

// The source form's document-wide entries that decide how its fields look and behave.
// /SigFlags is not among them: it speaks of signatures over the source's bytes.
const char* const kFormDefaults[] = {"/DA", "/Q", "/NeedAppearances"};

// Sources up to this size are read into memory whole; larger ones from the file.
constexpr qint64 kWholeSourceBytes = qint64(64) << 20;

// Field chains are this deep at most; a damaged /Parent loop ends there too.
constexpr size_t kMaxFieldDepth = 64;

// The widget annotations of a page, in /Annots order.
std::vector<QOH> widgetsOf(QOH page)
{
    std::vector<QOH> widgets;
    QOH annots = page.getKey("/Annots");
    for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k) {
        QOH annot = annots.getArrayItem(k);
        if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"))
            widgets.push_back(annot);
    }
    return widgets;
}

// A widget and the fields above it, nearest first (a widget merged with its field is
// both).
std::vector<QOH> fieldChain(QOH widget)
{
    std::vector<QOH> chain;
    std::set<QPDFObjGen> seen;
    for (QOH field = widget; field.isDictionary() && field.isIndirect() && chain.size() < kMaxFieldDepth &&
                             seen.insert(field.getObjGen()).second;
         field = field.getKey("/Parent"))
        chain.push_back(field);
    return chain;
}

// Records which object of the output is the copy of each field of a source page: the
// copied page lists its widgets in the source's order, each under copies of the same
// fields. A field copied twice (a page taken twice) keeps its first copy.
void mapFields(const std::vector<QOH>& sourceWidgets, const std::vector<QOH>& copiedWidgets,
               std::map<QPDFObjGen, QOH>& copies)
{
    if (sourceWidgets.size() != copiedWidgets.size())
        return;
    for (size_t k = 0; k < sourceWidgets.size(); ++k) {
        const std::vector<QOH> from = fieldChain(sourceWidgets[k]);
        const std::vector<QOH> to = fieldChain(copiedWidgets[k]);
        if (from.size() != to.size())
            continue;
        for (size_t level = 0; level < from.size(); ++level)
            copies.emplace(from[level].getObjGen(), to[level]);
    }
}

// Whether one of the widgets belongs to a signature field (the field type is inherited).
bool anySignatureField(const std::vector<QOH>& widgets)
{
    for (QOH widget : widgets)
        for (QOH field : fieldChain(widget))
            if (field.getKey("/FT").isNameAndEquals("/Sig"))
                return true;
    return false;
}

}  // namespace

struct FormFieldCarrier::Source {
    // The bytes of a source small enough to be read whole: qpdf reads a file through
    // stdio, one seek (a system call) for every object and token it looks at.
    QByteArray bytes;
    QPDF pdf;
    std::unique_ptr<QPDFAcroFormDocumentHelper> form;
    std::vector<QPDFPageObjectHelper> pages;
    std::vector<bool> hasWidget;   // by page
    bool readable = false;
};

FormFieldCarrier::FormFieldCarrier() = default;
FormFieldCarrier::~FormFieldCarrier() = default;

QList<FormFieldCarrier::PageOrigin> FormFieldCarrier::run(const QString& sourcePath, const QList<int>& pages)
{
    QList<PageOrigin> origins;
    origins.reserve(pages.size());
    for (int page : pages)
        origins.append({sourcePath, page});
    return origins;
}

FormFieldCarrier::Source* FormFieldCarrier::source(const QString& path)
{
    auto found = m_sources.find(path);
    if (found != m_sources.end())
        return found->second.get();
    auto made = std::make_unique<Source>();
    try {
        made->pdf.setSuppressWarnings(true);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= kWholeSourceBytes)
            made->bytes = file.readAll();
        if (!made->bytes.isEmpty() && made->bytes.size() == file.size())
            made->pdf.processMemoryFile(QFile::encodeName(path).constData(), made->bytes.constData(),
                                        size_t(made->bytes.size()));
        else
            made->pdf.processFile(QFile::encodeName(path).constData());
        made->form = std::make_unique<QPDFAcroFormDocumentHelper>(made->pdf);
        if (made->form->hasAcroForm()) {
            made->pages = QPDFPageDocumentHelper(made->pdf).getAllPages();
            made->hasWidget.reserve(made->pages.size());
            for (QPDFPageObjectHelper& page : made->pages)
                made->hasWidget.push_back(!made->form->getWidgetAnnotationsForPage(page).empty());
        }
        made->readable = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields of" << path << "not readable:" << e.what();
    }
    return m_sources.emplace(path, std::move(made)).first->second.get();
}

bool FormFieldCarrier::hasForm(const QString& sourcePath)
{
    Source* s = source(sourcePath);
    return s->readable && !s->hasWidget.empty();
}

bool FormFieldCarrier::anyWidgets(const QList<PageOrigin>& pages)
{
    for (const PageOrigin& origin : pages) {
        if (origin.page < 0)
            continue;
        Source* s = source(origin.sourcePath);
        if (s->readable && size_t(origin.page) < s->hasWidget.size()
            && s->hasWidget[size_t(origin.page)])
            return true;
    }
    return false;
}

std::vector<int> FormFieldCarrier::widgetPages(const QList<PageOrigin>& pages)
{
    std::vector<int> written;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (pages[i].page < 0)
            continue;
        Source* s = source(pages[i].sourcePath);
        if (s->readable && size_t(pages[i].page) < s->hasWidget.size() && s->hasWidget[size_t(pages[i].page)])
            written.push_back(int(i));
    }
    return written;
}

QByteArray FormFieldCarrier::carry(const QByteArray& output, const QList<PageOrigin>& pages)
{
    if (!anyWidgets(pages))
        return {};
    try {
        // The fields are built on a view of the output that holds only the objects they
        // touch; a file the view cannot be made for is read whole.
        std::vector<QPDFObjGen> pageObjects;
        const QByteArray view = pagetreeview::of(output, widgetPages(pages), &pageObjects,
                                                 pagetreeview::PageListing::WrittenOnlyWhenFlat);
        const QByteArray& read = view.isEmpty() ? output : view;
        QPDF out;
        out.setSuppressWarnings(true);
        out.processMemoryFile("page operation output", read.constData(), size_t(read.size()));
        std::set<QPDFObjGen> changed;
        if (!carryInto(out, pages, changed, view.isEmpty() ? nullptr : &pageObjects))
            return {};
        const incrementalupdate::Revision revision = incrementalupdate::build(output, out, changed);
        if (revision.outcome != incrementalupdate::Outcome::Built) {
            qWarning().noquote() << "[PdfEditor] form fields not carried: no update for the file"
                                 << revision.detail;
            return {};
        }
        return revision.bytes;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields not carried:" << e.what();
        return {};
    }
}

bool FormFieldCarrier::carryInto(QPDF& out, const QList<PageOrigin>& pages, std::set<QPDFObjGen>& changed,
                                 const std::vector<QPDFObjGen>* pageObjects)
{
    std::vector<QOH> outPages;
    if (pageObjects) {
        outPages.reserve(pageObjects->size());
        for (const QPDFObjGen& page : *pageObjects)
            outPages.push_back(out.getObject(page));
    } else {
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(out).getAllPages())
            outPages.push_back(page.getObjectHandle());
    }
    if (outPages.size() != size_t(pages.size())) {
        qWarning() << "[PdfEditor] form fields not carried: the output has" << outPages.size() << "pages, not"
                   << pages.size();
        return false;
    }
    // Objects made from here on are numbered past every object of the file.
    long long firstNew = out.getTrailer().getKey("/Size").isInteger()
                             ? out.getTrailer().getKey("/Size").getIntValue()
                             : 0;
    const std::map<QPDFObjGen, QPDFXRefEntry> table = out.getXRefTable();
    if (!table.empty())
        firstNew = std::max<long long>(firstNew, table.rbegin()->first.getObj() + 1LL);

    QPDFAcroFormDocumentHelper outForm(out);
    // Per source, in the order the sources first give pages: its fields and their
    // copies, for the calculation order.
    std::vector<Source*> order;
    std::map<Source*, std::map<QPDFObjGen, QOH>> copies;
    bool signatureField = false;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const int p = pages[i].page;
        if (p < 0)
            continue;
        Source* s = source(pages[i].sourcePath);
        if (!s->readable || size_t(p) >= s->hasWidget.size() || !s->hasWidget[size_t(p)])
            continue;
        QOH from = s->pages[size_t(p)].getObjectHandle();
        QOH target = outPages[size_t(i)];
        // Every annotation of the page is copied again, so that those linked to the
        // widgets (pop-ups, replies) stay linked to the copies.
        outForm.fixCopiedAnnotations(target, from, *s->form);
        changed.insert(target.getObjGen());
        QOH annots = target.getKey("/Annots");
        for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k) {
            QOH annot = annots.getArrayItem(k);
            if (annot.isDictionary())
                annot.replaceKey("/P", target);
        }
        if (copies.find(s) == copies.end())
            order.push_back(s);
        const std::vector<QOH> sourceWidgets = widgetsOf(from);
        mapFields(sourceWidgets, widgetsOf(target), copies[s]);
        signatureField = signatureField || anySignatureField(sourceWidgets);

        QOH fromForm = s->pdf.getRoot().getKey("/AcroForm");
        QOH to = out.getRoot().getKey("/AcroForm");
        for (const char* key : kFormDefaults)
            if (to.isDictionary() && fromForm.isDictionary() && fromForm.hasKey(key) && !to.hasKey(key)
                && fromForm.getKey(key).isScalar())
                // A new value: qpdf keeps even direct values tied to the file they came from.
                to.replaceKey(key, QOH::parse(fromForm.getKey(key).unparse()));
    }

    QOH to = out.getRoot().getKey("/AcroForm");
    if (to.isDictionary()) {
        QOH calculation = QOH::newArray();
        std::set<QPDFObjGen> listed;
        for (Source* s : order) {
            QOH co = s->pdf.getRoot().getKey("/AcroForm").getKey("/CO");
            const std::map<QPDFObjGen, QOH>& copied = copies[s];
            for (int k = 0; co.isArray() && k < co.getArrayNItems(); ++k) {
                QOH field = co.getArrayItem(k);
                const auto found = field.isIndirect() ? copied.find(field.getObjGen()) : copied.end();
                if (found != copied.end() && listed.insert(found->second.getObjGen()).second)
                    calculation.appendItem(found->second);
            }
        }
        to.removeKey("/CO");
        if (calculation.getArrayNItems() > 0)
            to.replaceKey("/CO", calculation);
        // No signature covers this file's bytes: nothing asks that it be saved by
        // appending. Signature fields that came along (signed or not) are still named.
        to.removeKey("/SigFlags");
        if (signatureField)
            to.replaceKey("/SigFlags", QOH::newInteger(1));
        if (to.isIndirect())
            changed.insert(to.getObjGen());
    }
    changed.insert(out.getRoot().getObjGen());
    for (QOH object : out.getAllObjects())
        if (object.getObjectID() >= firstNew)
            changed.insert(object.getObjGen());
    return true;
}
