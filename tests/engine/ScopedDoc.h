// A quarnel document handle that is closed when it goes out of scope, for the engine's
// tests, tools and benchmarks.
#pragma once

#include "bytes.h"
#include "quarnel.h"

#include <cstdint>
#include <memory>
#include <string_view>

struct QuarnelDocCloser {
    void operator()(QuarnelDoc* doc) const { quarnel_close(doc); }
};
using ScopedDoc = std::unique_ptr<QuarnelDoc, QuarnelDocCloser>;

// The file's bytes opened through the C interface; null when the engine refuses them.
inline ScopedDoc open_doc(quarnel::ByteView bytes)
{
    return ScopedDoc(quarnel_open(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

inline ScopedDoc open_doc(std::string_view bytes)
{
    return ScopedDoc(quarnel_open(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<std::uint32_t>(bytes.size())));
}
