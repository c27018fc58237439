// One stream filter over the input. The first byte picks predictor parameters for the
// filters that run a predictor, so the predictors are fuzzed with them.
#include "xref.h"

#include <cstddef>
#include <cstdint>

// The filter's name, defined by each target's own one-line source.
extern const char* const quarnel_fuzz_filter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    PdfDict dict;
    dict.set("Filter", PdfObject::name(quarnel_fuzz_filter));
    if (size >= 1) {
        const std::uint8_t pick = data[0];
        static const std::int64_t predictors[] = {1, 2, 10, 12, 15, 3};
        PdfDict parms;
        parms.set("Predictor", PdfObject::integer(predictors[pick % 6]));
        parms.set("Colors", PdfObject::integer(1 + (pick >> 3) % 4));
        parms.set("BitsPerComponent", PdfObject::integer((pick & 0x40) ? 16 : 8));
        parms.set("Columns", PdfObject::integer(1 + (pick >> 5) * 7));
        parms.set("EarlyChange", PdfObject::integer(pick >> 7));
        dict.set("DecodeParms", PdfObject::dict(std::move(parms)));
        ++data;
        --size;
    }
    const Bytes out = xref::decode_stream(dict, ByteView(data, size));
    if (out.size() > kMaxDecodedStreamSize)
        __builtin_trap();
    return 0;
}
