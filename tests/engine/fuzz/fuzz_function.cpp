// Reads a function dictionary from the start of the input; the bytes after it are its
// stream data. Parses it as a stream and as a plain dictionary and evaluates both at a
// few points with zero to three inputs.
#include "function.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    const ByteView bytes(data, size);
    std::uint64_t pos = 0;
    const std::optional<PdfObject> object = pdf_object::parse_object(bytes, pos);
    if (!object || !object->as_dict())
        return 0;
    if (pos < size && pdf_object::is_whitespace(data[pos]))
        ++pos;
    const XrefTable noObjects;
    const PdfObject stream = PdfObject::stream(Bytes(data + pos, data + size), object->as_dict()->clone());
    constexpr float kPoints[] = {0.0f, 0.5f, 1.0f, -1.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    for (const PdfObject* candidate : {&stream, &*object}) {
        const std::optional<PdfFunction> f = function::parse_function(*candidate, noObjects, {});
        if (!f)
            continue;
        for (std::size_t inputs = 0; inputs <= 3; ++inputs)
            for (const float point : kPoints)
                (void)function::eval_function(*f, std::vector<float>(inputs, point));
    }
    return 0;
}
