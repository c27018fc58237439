#include "FormFieldCarrier.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <vector>

#include "UnusedFiles.h"

namespace {

using QOH = QPDFObjectHandle;

// The source form's document-wide entries that decide how its fields look and behave.
const char* const kFormDefaults[] = {"/DA", "/Q", "/NeedAppearances", "/SigFlags"};

}  // namespace

struct FormFieldCarrier::Source {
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
        Source* s = source(origin.sourcePath);
        if (s->readable && origin.page >= 0 && size_t(origin.page) < s->hasWidget.size()
            && s->hasWidget[size_t(origin.page)])
            return true;
    }
    return false;
}

QByteArray FormFieldCarrier::carry(const QByteArray& output, const QList<PageOrigin>& pages)
{
    if (!anyWidgets(pages))
        return {};
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.processMemoryFile("page operation output", output.constData(), size_t(output.size()));
        std::vector<QPDFPageObjectHelper> outPages = QPDFPageDocumentHelper(out).getAllPages();
        if (outPages.size() != size_t(pages.size())) {
            qWarning() << "[PdfEditor] form fields not carried: the output has" << outPages.size() << "pages, not"
                       << pages.size();
            return {};
        }
        QPDFAcroFormDocumentHelper outForm(out);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            Source* s = source(pages[i].sourcePath);
            const int p = pages[i].page;
            if (!s->readable || p < 0 || size_t(p) >= s->hasWidget.size() || !s->hasWidget[size_t(p)])
                continue;
            QOH target = outPages[size_t(i)].getObjectHandle();
            // Every annotation of the page is copied again, so that those linked to the
            // widgets (pop-ups, replies) stay linked to the copies.
            outForm.fixCopiedAnnotations(target, s->pages[size_t(p)].getObjectHandle(), *s->form);
            QOH annots = target.getKey("/Annots");
            for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k) {
                QOH annot = annots.getArrayItem(k);
                if (annot.isDictionary())
                    annot.replaceKey("/P", target);
            }
            QOH from = s->pdf.getRoot().getKey("/AcroForm");
            QOH to = out.getRoot().getKey("/AcroForm");
            for (const char* key : kFormDefaults)
                if (to.isDictionary() && from.isDictionary() && from.hasKey(key) && !to.hasKey(key)
                    && from.getKey(key).isScalar())
                    // A new value: qpdf keeps even direct values tied to the file they came from.
                    to.replaceKey(key, QOH::parse(from.getKey(key).unparse()));
        }
        QPDFWriter writer(out);
        writer.setOutputMemory();
        writer.write();
        std::shared_ptr<Buffer> written(writer.getBufferSharedPointer());
        return QByteArray(reinterpret_cast<const char*>(written->getBuffer()), qsizetype(written->getSize()));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields not carried:" << e.what();
        return {};
    }
}

bool FormFieldCarrier::carry(const QString& path, const QList<PageOrigin>& pages)
{
    if (!anyWidgets(pages))
        return false;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[PdfEditor] form fields not carried: cannot read" << path;
        return false;
    }
    const QByteArray withFields = carry(in.readAll(), pages);
    in.close();
    if (withFields.isNull())
        return false;
    QSaveFile file(path);
    // An output held in use (a working copy) is locked before the new file takes the name,
    // as every writer of such a file does.
    if (!file.open(QIODevice::WriteOnly) || file.write(withFields) != withFields.size() || !file.flush() ||
        !unusedfiles::keepHoldAcrossReplace(path, int(file.handle())) || !file.commit()) {
        qWarning().noquote() << "[PdfEditor] form fields not carried: cannot write" << path;
        return false;
    }
    return true;
}
