#include "ChangedObjects.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace {

// The object's own text: nested direct values written out, indirect ones as references,
// so a change shows in the object that holds the changed value.
std::string ownText(QPDFObjectHandle object)
{
    return object.isStream() ? "stream " + object.getDict().unparseResolved() : object.unparseResolved();
}

}  // namespace

ChangedObjects::ChangedObjects(QPDF& pdf)
{
    for (QPDFObjectHandle object : pdf.getAllObjects())
        m_before.emplace(object.getObjGen(), ownText(object));
}

std::set<QPDFObjGen> ChangedObjects::since(QPDF& pdf) const
{
    std::set<QPDFObjGen> changed;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        const auto was = m_before.find(object.getObjGen());
        if (was == m_before.end() || was->second != ownText(object))
            changed.insert(object.getObjGen());
    }
    return changed;
}
