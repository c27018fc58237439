/*
 * Builds a three-page PDF in memory whose pages refer to the same resource objects, and checks a
 * written file for the entries its pages still reach. The builder lays out the pages first, then
 * adds the shared objects, and last overwrites each page dictionary, because the object numbers to
 * refer to are known only by then. The check works on qpdf's JSON of the file alone, so it needs
 * nothing kept from the building.
 */
#include "SharedResourcesPdf.h"

#include <QJsonObject>
#include <QSizeF>
#include <QVector>

#include "PdfOracle.h"
#include "RawPdf.h"

namespace sharedresources {

QByteArray document()
{
    RawPdf raw;
    const QVector<QSizeF> sizes(3, QSizeF(400, 300));
    QVector<QByteArray> contents;
    for (int i = 0; i < 3; ++i)
        contents << "BT /F1 24 Tf 60 150 Td (Under the box " + QByteArray::number(i + 1) +
                        ") Tj ET q 1 0 0 1 50 120 cm /Fm0 Do Q";
    const int catalog = raw.addCatalogWithPages(sizes, {}, contents);
    // One object holds the whole category dictionary, so the pages share the dictionary itself and
    // not just the states in it.
    const int states = raw.add("<< /GS0 << /Type /ExtGState /ca 0.3 /CA 0.3 >> /GS9 << /Type /ExtGState /ca 0.5 >> >>");
    const int fonts = raw.add("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                              "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>");
    const int form = raw.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 100]",
                                   "/GS0 gs 0 0 1 rg 0 0 200 100 re f BT /F2 14 Tf 0 0 0 rg 10 80 Td (form) Tj ET");
    // Both /Fm0 and /Fm1 refer to the one form object. The /XObject dictionary is written directly
    // into each page, unlike the other two categories.
    const QByteArray resources = "/Resources << /ExtGState " + QByteArray::number(states) + " 0 R /Font " +
                                 QByteArray::number(fonts) + " 0 R /XObject << /Fm0 " + QByteArray::number(form) +
                                 " 0 R /Fm1 " + QByteArray::number(form) + " 0 R >> >>";
    for (int i = 0; i < 3; ++i) {
        const int pageObject = raw.pageObjects()[i];
        // set() gets a complete dictionary, so parent, box and contents are repeated here. The
        // contents reference relies on each page's stream being numbered just before the page:
        // page object 5 would name "4 0 R".
        raw.set(pageObject, "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                                " 0 R /MediaBox [0 0 400 300] /Contents " + QByteArray::number(pageObject - 1) +
                                " 0 R " + resources + " >>");
    }
    return raw.build(catalog);
}

QStringList missingEntries(const QString& path, int* pages)
{
    const QJsonObject all = pdforacle::qpdfObjects(path);
    // The JSON gives a reference as a string such as "7 0 R" and files that object under "obj:7 0
    // R". Direct values pass through; a reference that leads nowhere becomes an empty object, so
    // its entries count as missing.
    const auto resolve = [&all](const QJsonValue& v) {
        return v.isString() ? all.value("obj:" + v.toString()).toObject()["value"].toObject() : v.toObject();
    };
    const QList<QPair<QString, QStringList>> expected = {
        {"/ExtGState", {"/GS0", "/GS9"}}, {"/Font", {"/F1", "/F2"}}, {"/XObject", {"/Fm0", "/Fm1"}}};
    QStringList missing;
    *pages = 0;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.key().startsWith("obj:") || resolve(it.key().mid(4))["/Type"].toString() != "/Page")
            continue;
        ++*pages;
        const QJsonObject resources = resolve(resolve(it.key().mid(4))["/Resources"]);
        // A page without a /Resources entry of its own yields all six lines.
        for (const auto& [category, names] : expected)
            for (const QString& name : names)
                if (!resolve(resources[category]).contains(name))
                    missing << it.key().mid(4) + ' ' + category + ' ' + name;
    }
    return missing;
}

}  // namespace sharedresources
