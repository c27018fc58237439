#pragma once

#include <sys/types.h>

#include <vector>

// Faults the real system shows seldom and never on demand, from fakes that this test
// program defines ahead of the real functions (a program's own definitions win over the
// shared libraries'). Each passes through to the real function until a test arms it.
namespace faults {

// Seeks of any file to offset (from its start) fail with EIO until clear().
void failSeeksTo(off_t offset);
// PDFium's progressive render reports these statuses instead of rendering: the start
// call the first, each continue call the next (the last one repeats) until clear().
void fakeRenderStatuses(std::vector<int> statuses);
void clear();

// Disarms every fault when the scope ends.
struct Scope {
    Scope() = default;
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace faults
