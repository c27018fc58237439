/*
 * Walks the pages of both documents in step and, category by category, puts the entries a saved
 * page lacks back into its resources. A missing name of the generated pattern must first be found
 * in the page's content, which is parsed at most once per page and only when such a name turns up.
 * Values pass through one Carrier, which prefers a reference to an object saved already holds over
 * a copy. The changes are made in memory; writing the file is left to the caller.
 */
#include "PageResources.h"

#include <QDebug>
#include <QRegularExpression>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>
#include <string>
#include <vector>

namespace {

// The names PDFium gives resources it adds: "FX", the category's first letter, a number.
bool isGeneratedName(const std::string& name)
{
    // Names come from qpdf with their slash. Anchored at both ends: "/FXF1" matches, "/GS0" and
    // "/FXF1a" do not.
    static const QRegularExpression generated(QStringLiteral("^/FX[A-Z][0-9]+$"));
    return generated.match(QString::fromStdString(name)).hasMatch();
}

// Every name a content stream gives an operator, and the XObjects it draws.
class NameCollector : public QPDFObjectHandle::ParserCallbacks
{
public:
    std::set<std::string> names;
    std::vector<std::string> drawn;

    // Operands precede their operator in a content stream, so names wait until it arrives: "/GS0
    // gs" yields /GS0, and "/Fm1 Do" puts /Fm1 in drawn as well. Names inside an array or
    // dictionary operand are not collected.
    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            if (object.isName())
                m_operandNames.push_back(object.getName());
            return;
        }
        for (const std::string& name : m_operandNames)
            names.insert(name);
        if (object.getOperatorValue() == "Do" && !m_operandNames.empty())
            drawn.push_back(m_operandNames.back());
        m_operandNames.clear();
    }
    void handleEOF() override {}

private:
    std::vector<std::string> m_operandNames;
};

// A form XObject without resources of its own draws with the resources of whoever draws
// it: its names count as the page's.
// The page's XObjects are looked up among those it has now, then among those it had.
void collectInheritedForms(const std::vector<std::string>& drawn, QPDFObjectHandle xobjects,
                           QPDFObjectHandle originalXObjects, std::set<std::string>* names,
                           std::set<QPDFObjGen>* visited)
{
    for (const std::string& name : drawn) {
        // An XObject entry may itself be among those pruned and not yet put back, since "/Font" is
        // handled before "/XObject"; the original dictionary still leads to the form.
        QPDFObjectHandle form = xobjects.isDictionary() ? xobjects.getKey(name) : QPDFObjectHandle::newNull();
        if (form.isNull() && originalXObjects.isDictionary())
            form = originalXObjects.getKey(name);
        // Images and forms with their own resources say nothing about the page's names. visited
        // ends the recursion when forms draw each other.
        if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form") ||
            form.getDict().hasKey("/Resources") || !visited->insert(form.getObjGen()).second)
            continue;
        NameCollector inner;
        form.parseAsContents(&inner);
        names->insert(inner.names.begin(), inner.names.end());
        collectInheritedForms(inner.drawn, xobjects, originalXObjects, names, visited);
    }
}

std::set<std::string> namesInUse(QPDFPageObjectHelper& page, QPDFObjectHandle resources,
                                 QPDFObjectHandle originalResources)
{
    NameCollector collector;
    page.parseContents(&collector);
    std::set<std::string> names = std::move(collector.names);
    std::set<QPDFObjGen> visited;
    collectInheritedForms(collector.drawn, resources.getKey("/XObject"), originalResources.getKey("/XObject"),
                          &names, &visited);
    return names;
}

// Copies values of original into saved.
class Carrier
{
public:
    Carrier(QPDF& saved) : m_saved(saved) {}

    // Rebuilds direct arrays and dictionaries item by item, because a reference of one QPDF cannot
    // simply be placed in another. The recursion stops at each reference, which carryIndirect()
    // settles.
    QPDFObjectHandle carry(QPDFObjectHandle value)
    {
        if (value.isIndirect())
            return carryIndirect(value);
        if (value.isArray()) {
            QPDFObjectHandle out = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle item : value.aitems())
                out.appendItem(carry(item));
            return out;
        }
        if (value.isDictionary()) {
            QPDFObjectHandle out = QPDFObjectHandle::newDictionary();
            for (auto& [key, item] : value.ditems())
                out.replaceKey(key, carry(item));
            return out;
        }
        return value.shallowCopy();
    }

private:
    // The object saved holds under the same number, when it is the same object.
    QPDFObjectHandle carryIndirect(QPDFObjectHandle value)
    {
        // A number saved does not have gives null here, which sameObject() rejects, so the value
        // is copied.
        QPDFObjectHandle there = m_saved.getObject(value.getObjGen());
        if (sameObject(there, value))
            return there;
        return m_saved.copyForeignObject(value);
    }

    static bool sameObject(QPDFObjectHandle a, QPDFObjectHandle b)
    {
        // A shallow test that relies on the kept object numbers: type first, then key names, array
        // length or a scalar's text. Values under the keys are not compared.
        if (a.isNull() || a.getTypeCode() != b.getTypeCode())
            return false;
        // Resolved first, so that a direct length of 120 equals a reference to an object holding
        // 120.
        if (a.isStream())
            return sameKeys(a.getDict(), b.getDict()) &&
                   a.getDict().getKey("/Length").unparseResolved() == b.getDict().getKey("/Length").unparseResolved();
        if (a.isDictionary())
            return sameKeys(a, b);
        if (a.isArray())
            return a.getArrayNItems() == b.getArrayNItems();
        return a.unparse() == b.unparse();
    }

    static bool sameKeys(QPDFObjectHandle a, QPDFObjectHandle b) { return a.getKeys() == b.getKeys(); }

    QPDF& m_saved;
};

}  // namespace

namespace pageresources {

// Exceptions from qpdf pass to the caller, and entries put back before one stay in saved.
int restore(QPDF& saved, QPDF& original)
{
    std::vector<QPDFPageObjectHelper> savedPages = QPDFPageDocumentHelper(saved).getAllPages();
    std::vector<QPDFPageObjectHelper> originalPages = QPDFPageDocumentHelper(original).getAllPages();
    if (savedPages.size() != originalPages.size()) {
        qWarning() << "[annot] page resources not compared: the saved file has" << savedPages.size()
                   << "pages, the original" << originalPages.size();
        return 0;
    }
    Carrier carrier(saved);
    int restored = 0;
    for (size_t i = 0; i < savedPages.size(); ++i) {
        // Also finds resources inherited from the page tree; false leaves a shared dictionary
        // shared instead of giving the page a copy.
        QPDFObjectHandle before = originalPages[i].getAttribute("/Resources", false);
        if (!before.isDictionary())
            continue;
        QPDFPageObjectHelper& page = savedPages[i];
        QPDFObjectHandle after = page.getAttribute("/Resources", false);
        if (!after.isDictionary()) {
            after = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", after);
        }
        bool usageRead = false;
        std::set<std::string> inUse;
        for (auto& [category, entries] : before.ditems()) {
            // Skips categories that are not dictionaries, such as the "/ProcSet" array.
            if (!entries.isDictionary())
                continue;
            QPDFObjectHandle kept = after.getKey(category);
            for (auto& [name, value] : entries.ditems()) {
                // An entry saved has wins, even when its value differs from the original's.
                if (kept.isDictionary() && kept.hasKey(name))
                    continue;
                if (isGeneratedName(name)) {
                    if (!usageRead) {
                        inUse = namesInUse(page, after, before);
                        usageRead = true;
                    }
                    if (!inUse.count(name))
                        continue;
                }
                // Made only once an entry needs it, so no empty category is added; later names of
                // the category then go into the same dictionary.
                if (!kept.isDictionary()) {
                    kept = QPDFObjectHandle::newDictionary();
                    after.replaceKey(category, kept);
                }
                // Added to whatever dictionary the page now has, shared or its own: the
                // pages sharing it had the entry too.
                kept.replaceKey(name, carrier.carry(value));
                // Counts insertions, not pages: when two pages share a font dictionary that lost
                // /F2, the first puts it back, the second finds it there, and the count is 1.
                ++restored;
            }
        }
    }
    if (restored > 0)
        qDebug() << "[annot] page resource entries restored:" << restored;
    return restored;
}

}  // namespace pageresources
