#pragma once

// Documents opened for the annotation tests, each with its manager bound to it.
#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AnnotationLayer.h"
#include "AnnotationManager.h"
#include "PdfDocument.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace annottest {

// An open document written from bytes, with a manager bound to it.
struct OpenDoc {
    QTemporaryDir dir;
    QString path;
    PdfDocument doc;
    AnnotationManager manager;

    explicit OpenDoc(const QByteArray& bytes)
    {
        path = dir.filePath("doc.pdf");
        testfiles::write(path, bytes);
        EXPECT_TRUE(doc.open(path));
        manager.setDocument(doc.handle(), path);
    }
    FPDF_DOCUMENT handle() const { return doc.handle(); }
};

// An open document with a markup layer that takes its unique ids from the manager.
struct LayerDoc : OpenDoc {
    AnnotationLayer layer;
    explicit LayerDoc(const QByteArray& bytes)
        : OpenDoc(bytes)
    {
        layer.setDocument(handle());
        layer.setManager(&manager);
    }
};

// A page of 612 x 792 points with /Rotate and annotations written by hand (dictionary
// bodies without "N 0 obj"), for what PDFium's creation API cannot make.
struct RawPage {
    int rotate = 0;
    QList<QByteArray> annots;
    QByteArray content;
};

inline QByteArray rawDocument(const QList<RawPage>& pages)
{
    RawPdf raw;
    QVector<QSizeF> sizes(pages.size(), QSizeF(612, 792));
    QVector<QByteArray> contents;
    for (const RawPage& p : pages)
        contents.append(p.content);
    const int catalog = raw.addCatalogWithPages(sizes, {}, contents);
    for (int i = 0; i < pages.size(); ++i) {
        QByteArray refs;
        for (const QByteArray& body : pages[i].annots)
            refs += QByteArray::number(raw.add(body)) + " 0 R ";
        const int pageObject = raw.pageObjects()[i];
        raw.set(pageObject, "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                                " 0 R /MediaBox [0 0 612 792] /Rotate " + QByteArray::number(pages[i].rotate) +
                                " /Contents " + QByteArray::number(pageObject - 1) +
                                " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                "/Helvetica >> >> >> /Annots [" + refs + "] >>");
    }
    return raw.build(catalog);
}

}  // namespace annottest
