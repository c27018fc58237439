// The engine's fault type and the checked access that raises it.
//
// Bad input data is never a fault: parsers answer absent, empty or default values. A
// fault is an internal consistency failure (an index that should have been in range,
// a size that should have fitted). It unwinds to the C interface, which releases what
// the operation built and answers the operation's failure value.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace quarnel {

class EngineFault : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Indexes a container whose size came from untrusted data, faulting instead of reading
// out of bounds.
template <typename Container>
decltype(auto) checked_at(Container& c, std::size_t index)
{
    if (index >= c.size())
        throw EngineFault("index out of range");
    return c[index];
}

}  // namespace quarnel
