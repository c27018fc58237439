#pragma once

#include <map>
#include <set>
#include <string>

#include <qpdf/QPDFObjGen.hh>

class QPDF;

// What a document's objects look like at one moment, to find the objects a later change
// touched: those whose value (a stream's dictionary) differs from it and those made since.
// A change of stream data alone is not seen. Reads every object of the document once when
// made and once for since().
class ChangedObjects
{
public:
    explicit ChangedObjects(QPDF& pdf);

    // The objects of pdf made or changed since construction.
    std::set<QPDFObjGen> since(QPDF& pdf) const;

private:
    std::map<QPDFObjGen, std::string> m_before;
};
