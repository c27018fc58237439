// PDF function objects (types 0, 2, 3 and 4): parsed once into an immutable tree, then
// evaluated from a list of inputs to a list of outputs. All arithmetic is in 32-bit
// floats.
#pragma once

#include "bytes.h"
#include "pdf_object.h"
#include "xref.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace quarnel {

struct FunctionPair {
    float min = 0, max = 0;
    bool operator==(const FunctionPair&) const = default;
};
using PairList = std::vector<FunctionPair>;

struct PdfFunction;

struct SampledFunction {
    PairList domain;  // one pair per input
    PairList range;   // one pair per output
    std::vector<std::uint32_t> size;  // samples per input dimension
    PairList encode;
    PairList decode;
    // In [0, 1], n per sample point, first input fastest; only those the data holds, the
    // others reading as 0.
    std::vector<float> samples;
    std::uint32_t inputs = 0;    // m
    std::uint32_t outputs = 1;   // n
    std::int32_t order = 1;      // as read; interpolation is always multilinear
};

struct ExponentialFunction {
    std::vector<float> c0, c1;
    float n = 1;
};

struct StitchingFunction {
    std::vector<PdfFunction> functions;
    std::vector<float> bounds;
    PairList encode;
    FunctionPair domain{0, 1};
};

struct PostScriptFunction {
    Bytes program;  // the stream's decoded data, tokenised on each evaluation
};

struct PdfFunction {
    std::variant<SampledFunction, ExponentialFunction, StitchingFunction, PostScriptFunction> value;
};

namespace function {

// Stitching functions nest at most this deep below the top; a deeper part, or one whose
// object is already being parsed further up (Functions referring back to their owner),
// gives no function.
inline constexpr int kMaxStitchingDepth = 16;
// A sampled function takes at most this many inputs (evaluation visits 2^m corners) and
// holds at most this many bytes of samples as floats.
inline constexpr std::uint32_t kMaxSampledInputs = 16;
inline constexpr std::uint64_t kMaxSampleBytes = std::uint64_t{256} << 20;
// The calculator's operand stack: a push or copy that would pass it is not done, so that
// a short program of copy operators cannot ask for gigabytes.
inline constexpr std::size_t kMaxStack = 1000;

// The object (resolved when it is a reference) as a function; absent when it is not a
// dictionary or stream, has a FunctionType other than 0, 2, 3 or 4, or passes a bound
// above. Missing or malformed entries take their defaults.
std::optional<PdfFunction> parse_function(const PdfObject& object, const XrefTable& xref, ByteView file);
// Outputs for the inputs; too few inputs or samples give zeros or nothing, never a fault.
std::vector<float> eval_function(const PdfFunction& function, const std::vector<float>& inputs);

// One value for an Integer or Real, the numbers of an Array in order (other elements
// skipped), nothing for anything else or no object.
std::vector<float> read_numbers(const PdfObject* object);
// The numbers of an Array under key taken two by two (an odd last one dropped); absent
// when the value is not an Array of at least two numbers.
std::optional<PairList> read_pairs(const PdfDict& dict, std::string_view key);
// v_i becomes min_i + v_i × (max_i − min_i); values without a pair stay as they are.
std::vector<float> map_to_ranges(std::vector<float> values, const PairList& pairs);

}  // namespace function
}  // namespace quarnel
