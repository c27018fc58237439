#include "RewrittenObjects.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace {

using QOH = QPDFObjectHandle;

// The dictionary's own text without the keys that say how the data is stored.
std::string dictionaryText(QOH dict)
{
    QOH copy = dict.shallowCopy();
    for (const char* key : {"/Length", "/Filter", "/DecodeParms"})
        copy.removeKey(key);
    return copy.unparse();
}

std::string keyText(QOH dict, const char* key)
{
    return dict.hasKey(key) ? dict.getKey(key).unparse() : std::string();
}

bool sameBytes(const std::shared_ptr<Buffer>& a, const std::shared_ptr<Buffer>& b)
{
    return a->getSize() == b->getSize() && std::memcmp(a->getBuffer(), b->getBuffer(), a->getSize()) == 0;
}

bool sameValue(QOH was, QOH now)
{
    if (was.isStream() != now.isStream())
        return false;
    if (!now.isStream())
        return was.unparseResolved() == now.unparseResolved();
    QOH wasDict = was.getDict();
    QOH nowDict = now.getDict();
    if (dictionaryText(wasDict) != dictionaryText(nowDict))
        return false;
    if (keyText(wasDict, "/Filter") == keyText(nowDict, "/Filter") &&
        keyText(wasDict, "/DecodeParms") == keyText(nowDict, "/DecodeParms"))
        return sameBytes(was.getRawStreamData(), now.getRawStreamData());
    // Stored another way (a writer that compresses what was stored plain): the same when
    // the data decodes alike. Data that cannot be decoded counts as changed.
    try {
        return sameBytes(was.getStreamData(qpdf_dl_generalized), now.getStreamData(qpdf_dl_generalized));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

namespace rewrittenobjects {

std::set<QPDFObjGen> differing(QPDF& previous, QPDF& current, long long previousSize)
{
    const std::map<QPDFObjGen, QPDFXRefEntry> before = previous.getXRefTable();
    std::set<QPDFObjGen> changed;
    for (const auto& [id, entry] : current.getXRefTable()) {
        // Objects the update does not hold are where the earlier revisions put them.
        if (entry.getType() != 1 || entry.getOffset() < previousSize)
            continue;
        const auto was = before.find(id);
        if (was == before.end() || was->second.getType() == 0 ||
            !sameValue(previous.getObject(id), current.getObject(id)))
            changed.insert(id);
    }
    return changed;
}

}  // namespace rewrittenobjects
