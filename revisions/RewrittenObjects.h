#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <set>

class QPDF;

// The objects a writer's incremental update really changed. A writer that appends every
// object it holds in memory (PDFium's incremental save writes each object it has loaded,
// changed or not) leaves a file whose last revision repeats most of the earlier ones;
// this finds, among the objects of that revision, those whose value differs from what the
// earlier revisions hold under the same number, and those that are new.
// Any thread; touches nothing but its arguments.
namespace rewrittenobjects {

// previous: the file as it was (the first previousSize bytes of the file current was read
// from). The objects whose latest version lies at or past previousSize in current and
// that previous does not hold with the same value. Two values are the same when their
// dictionaries (a stream's without /Length, /Filter and /DecodeParms) read alike and a
// stream's data is the same: raw where the filters agree, decoded where they do not.
// Throws what qpdf throws.
std::set<QPDFObjGen> differing(QPDF& previous, QPDF& current, long long previousSize);

}  // namespace rewrittenobjects
