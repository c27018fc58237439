/*
 * Turns PDF function objects into values that can be evaluated, then computes their results for
 * given inputs. parse_function follows a reference, chooses a kind by FunctionType and fills the
 * matching struct; the parts of a stitching function go back through the same parse, which carries
 * a shared guard and a depth to end cycles and deep nesting. eval_function dispatches on the
 * stored kind, and a stitching function calls it again for the one part covering its input.
 * Parsing reports failure as none, while evaluation works around short or missing data and returns
 * a list whose length depends on the function.
 */
#include "function.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

namespace quarnel::function {

namespace {

// A double from the file as a float: values beyond the float range become infinities
// (converting them directly is undefined).
float to_float(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    // A NaN fails both comparisons and is cast here, staying a NaN.
    return static_cast<float>(value);
}

// v limited to [lo, hi]; a NaN stays NaN, and lo wins when lo > hi.
float clamp(float v, float lo, float hi)
{
    // The order of the two tests makes lo win: clamp(5, 3, 1) becomes 1, then 3. std::clamp is
    // undefined for such reversed limits, which a file can supply.
    if (v > hi)
        v = hi;
    if (v < lo)
        v = lo;
    return v;
}

// None for a missing key and for a value that is not a number alike, so a caller's value_or
// default covers both.
std::optional<float> number_at(const PdfDict& dict, std::string_view key)
{
    const PdfObject* value = dict.get(key);
    if (!value)
        return std::nullopt;
    const std::optional<double> n = value->as_number();
    if (!n)
        return std::nullopt;
    return to_float(*n);
}

// The objects being parsed along one chain of stitching functions, by object number.
struct ParseGuard {
    // A number stays here only while its object is being parsed. Two sibling parts may therefore
    // share one object, but an object cannot contain itself.
    std::unordered_set<std::uint32_t> parsing;
};

// Declared early because parse and parse_stitching call each other.
std::optional<PdfFunction> parse(const PdfObject& object, const XrefTable& xref, ByteView file, ParseGuard& guard,
                                 int depth);

// data is null when the object is a plain dictionary. The function is then returned without
// samples, and evaluation reads every sample as 0.
std::optional<PdfFunction> parse_sampled(const PdfDict& dict, const Bytes* data)
{
    SampledFunction f;
    f.domain = read_pairs(dict, "Domain").value_or(PairList{{0, 1}});
    f.range = read_pairs(dict, "Range").value_or(PairList{});
    if (const PdfObject* size = dict.get("Size"); size && size->as_array()) {
        // Negative sizes become 0 and oversized ones the 32-bit maximum, so the narrowing cast
        // cannot wrap.
        for (const PdfObject& item : *size->as_array())
            if (const std::int64_t* v = item.as_integer())
                f.size.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(*v, 0, UINT32_MAX)));
    }
    if (const PdfObject* order = dict.get("Order"); order && order->as_integer())
        f.order = static_cast<std::int32_t>(std::clamp<std::int64_t>(*order->as_integer(), INT32_MIN, INT32_MAX));
    if (auto encode = read_pairs(dict, "Encode")) {
        f.encode = std::move(*encode);
    } else {
        // The default encoding spans the whole grid: a size of 5 gives {0, 4}. The test for 0
        // keeps the unsigned s - 1 from wrapping.
        for (const std::uint32_t s : f.size)
            f.encode.push_back({0, s == 0 ? 0.0f : static_cast<float>(s - 1)});
    }
    f.decode = read_pairs(dict, "Decode").value_or(f.range);
    std::int64_t bits = 8;
    if (const PdfObject* b = dict.get("BitsPerSample"); b && b->as_integer())
        bits = *b->as_integer();
    // At most 32 bits lets a sample and the scale below be built in 64-bit integers without
    // overflow.
    if (bits <= 0 || bits > 32)
        return std::nullopt;
    // Evaluation visits 2^inputs grid corners, so the number of inputs must stay small.
    if (f.domain.size() > kMaxSampledInputs)
        return std::nullopt;
    f.inputs = static_cast<std::uint32_t>(f.domain.size());
    f.outputs = f.range.empty() ? 1 : static_cast<std::uint32_t>(std::min<std::size_t>(f.range.size(), UINT32_MAX));

    // The declared total is checked at each multiplication, as a wrapped product could pass the
    // size limit. Sizes {16, 16, 16} with 3 outputs make 4096 points, 12288 values and 49152
    // bytes.
    std::uint64_t points = 1;
    for (const std::uint32_t s : f.size) {
        const auto product = numeric::checked_mul(points, s);
        if (!product)
            return std::nullopt;
        points = *product;
    }
    // A size of 0 makes the product 0; it is counted as a single point so that each output still
    // has one value.
    if (points == 0)
        points = 1;
    const auto count = numeric::checked_mul(points, f.outputs);
    const auto bytes = count ? numeric::checked_mul(*count, sizeof(float)) : std::nullopt;
    if (!bytes || *bytes > kMaxSampleBytes)
        return std::nullopt;
    if (!data)
        return PdfFunction{std::move(f)};

    // Values only for the samples the data holds (evaluation reads the others as 0), and
    // taken from the thread's decode gate first: a few bytes may declare 256 MiB of them.
    const std::uint64_t width = static_cast<std::uint64_t>(bits);
    // Only whole samples count: 10 bytes of 12-bit samples give 80 / 12 = 6, and the last 8 bits
    // are left unread. This bound also keeps the loops below inside the data.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*count, data->size() * std::uint64_t{8} / width));
    if (!xref::take_decoded(std::uint64_t{n} * sizeof(float)))
        return std::nullopt;
    f.samples.assign(n, 0.0f);
    // Samples are stored as fractions from 0 to 1, so a byte is divided by 255, and Decode is
    // applied only after interpolation. The shift is done in 64 bits because a width of 32 would
    // overflow a 32-bit one.
    const float scale = static_cast<float>((std::uint64_t{1} << bits) - 1);
    if (bits == 8) {
        for (std::size_t i = 0; i < n; ++i)
            f.samples[i] = static_cast<float>((*data)[i]) / scale;
    } else if (bits == 16) {
        for (std::size_t i = 0; i < n; ++i)
            f.samples[i] = static_cast<float>(((*data)[2 * i] << 8) | (*data)[2 * i + 1]) / scale;
    } else {
        // Other widths are read bit by bit, highest bit first, and samples may straddle bytes.
        // With 4 bits, the byte 0xA3 gives 10 and 3, stored as 10/15 and 3/15.
        std::uint64_t bit = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t field = 0;
            for (std::uint64_t k = 0; k < width; ++k, ++bit)
                field = (field << 1) | (((*data)[bit >> 3] >> (7 - (bit & 7))) & 1u);
            f.samples[i] = static_cast<float>(field) / scale;
        }
    }
    return PdfFunction{std::move(f)};
}

// Cannot fail: a missing or numberless C0, C1 or N falls back to 0, 1 and 1, which together give
// the identity function.
ExponentialFunction parse_exponential(const PdfDict& dict)
{
    ExponentialFunction f;
    f.c0 = read_numbers(dict.get("C0"));
    if (f.c0.empty())
        f.c0 = {0};
    f.c1 = read_numbers(dict.get("C1"));
    if (f.c1.empty())
        f.c1 = {1};
    f.n = number_at(dict, "N").value_or(1.0f);
    return f;
}

// Bounds and Encode are not matched against the number of parts here; eval_stitching copes with
// lists of other lengths.
StitchingFunction parse_stitching(const PdfDict& dict, const XrefTable& xref, ByteView file, ParseGuard& guard,
                                  int depth)
{
    StitchingFunction f;
    if (const PdfObject* functions = dict.get("Functions"); functions && functions->as_array()) {
        // The shared guard lets a part that refers back to an enclosing function be recognised and
        // refused.
        for (const PdfObject& item : *functions->as_array())
            if (auto part = parse(item, xref, file, guard, depth + 1))
                f.functions.push_back(std::move(*part));
    }
    f.bounds = read_numbers(dict.get("Bounds"));
    f.encode = read_pairs(dict, "Encode").value_or(PairList{});
    if (const PdfObject* domain = dict.get("Domain"); domain && domain->as_array()) {
        const PdfObject::Array& items = *domain->as_array();
        // Both ends must be numbers; otherwise the struct's initial domain stays.
        if (items.size() >= 2 && items[0].as_number() && items[1].as_number())
            f.domain = {to_float(*items[0].as_number()), to_float(*items[1].as_number())};
    }
    return f;
}

// The bytes of samples a sampled function's stream holds for it to read (its Size, Range
// and BitsPerSample); other streams are read whole. What lies past them is never decoded.
std::size_t sample_data_limit(const XrefTable& xref, ByteView file, std::uint32_t number)
{
    // The dictionary is looked at first because the limit must be known before the stream is
    // resolved for its data.
    const auto peek = xref.resolve_keys(file, number, [](std::string_view) { return true; });
    const PdfStream* stream = peek ? peek->as_stream() : nullptr;
    const PdfObject* type = stream ? stream->dict.get("FunctionType") : nullptr;
    if (!type || !type->as_integer() || *type->as_integer() != 0)
        return kMaxDecodedStreamSize;
    const PdfDict& dict = stream->dict;
    // Saturation keeps huge sizes from wrapping round to a small limit that would cut off real
    // samples. Entries are raised to at least 1 so that a 0 cannot erase the product.
    std::uint64_t count = 1;
    if (const PdfObject* size = dict.get("Size"); size && size->as_array())
        for (const PdfObject& item : *size->as_array())
            if (const std::int64_t* v = item.as_integer())
                count = numeric::saturating_mul(count, static_cast<std::uint64_t>(std::clamp<std::int64_t>(*v, 1, UINT32_MAX)));
    const PdfObject* range = dict.get("Range");
    const std::uint64_t outputs = range && range->as_array() ? std::max<std::size_t>(range->as_array()->size() / 2, 1) : 1;
    std::uint64_t bits = 8;
    if (const PdfObject* b = dict.get("BitsPerSample"); b && b->as_integer())
        bits = static_cast<std::uint64_t>(std::clamp<std::int64_t>(*b->as_integer(), 1, 32));
    const std::uint64_t total = numeric::saturating_mul(numeric::saturating_mul(count, outputs), bits);
    // The added byte covers a partly filled last one: three 12-bit samples are 36 bits, and 36 / 8
    // + 1 = 5 bytes.
    return static_cast<std::size_t>(std::min<std::uint64_t>(total / 8 + 1, kMaxDecodedStreamSize));
}

// None for an object that is not a dictionary or stream, for an unknown FunctionType, and for a
// cycle or too deep a nesting.
std::optional<PdfFunction> parse(const PdfObject& object, const XrefTable& xref, ByteView file, ParseGuard& guard,
                                 int depth)
{
    // The outermost function has depth 0. The guard stops only cycles through references, so this
    // is what bounds the recursion for long chains of distinct or directly nested functions.
    if (depth > kMaxStitchingDepth)
        return std::nullopt;
    // Owns the resolved object; target, dict and data may point into it, so it must live until the
    // result is built.
    std::optional<PdfObject> resolved;
    const PdfObject* target = &object;
    std::optional<std::uint32_t> entered;
    if (const ObjRef* ref = object.as_reference()) {
        // A failed insert means the object is already being parsed further up: if object 7 lists
        // itself as a part, the inner parse returns none.
        if (!guard.parsing.insert(ref->number).second)
            return std::nullopt;
        entered = ref->number;
        resolved = xref.resolve(file, ref->number, sample_data_limit(xref, file, ref->number));
        target = resolved ? &*resolved : nullptr;
    }
    std::optional<PdfFunction> result;
    const PdfDict* dict = target ? target->as_dict() : nullptr;
    const Bytes* data = nullptr;
    if (target && target->as_stream()) {
        dict = &target->as_stream()->dict;
        data = &target->as_stream()->data;
    }
    if (dict) {
        const PdfObject* type = dict->get("FunctionType");
        const std::int64_t* kind = type ? type->as_integer() : nullptr;
        // A missing or non-integer FunctionType is read as an exponential function. A type 4
        // dictionary without a stream gets an empty program, which returns its inputs unchanged.
        if (!kind || *kind == 2)
            result = PdfFunction{parse_exponential(*dict)};
        else if (*kind == 0)
            result = parse_sampled(*dict, data);
        else if (*kind == 3)
            result = PdfFunction{parse_stitching(*dict, xref, file, guard, depth)};
        else if (*kind == 4)
            result = PdfFunction{PostScriptFunction{data ? *data : Bytes{}}};
    }
    // Every path after the insert must reach this line. An early return in between would leave the
    // number in the guard and make later siblings that use the same object fail.
    if (entered)
        guard.parsing.erase(*entered);
    return result;
}

// Blends from C0 to C1 by x to the power N. With C0 {0, 1}, C1 {1, 0}, N 2 and x 0.5, the weight
// is 0.25 and the result {0.25, 0.75}. Only the first input is used, 0 if there is none, and the
// shorter of the two lists sets the number of outputs.
std::vector<float> eval_exponential(const ExponentialFunction& f, const std::vector<float>& inputs)
{
    const float x = inputs.empty() ? 0.0f : inputs[0];
    const float y = std::pow(x, f.n);
    std::vector<float> out;
    const std::size_t n = std::min(f.c0.size(), f.c1.size());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(f.c0[i] + y * (f.c1[i] - f.c0[i]));
    return out;
}

// Finds the interval holding x, rescales x from it to that part's Encode pair and evaluates the
// part. For domain 0 to 1, bounds {0.5} and x 0.75, part 1 covers 0.5 to 1 and, with Encode {0,
// 1}, receives 0.5.
std::vector<float> eval_stitching(const StitchingFunction& f, const std::vector<float>& inputs)
{
    if (inputs.empty() || f.functions.empty())
        return {};
    const float x = clamp(inputs[0], f.domain.min, f.domain.max);
    std::size_t k = 0;
    // An x equal to a bound belongs to the part after it, since the search stops only at a bound
    // strictly greater than x.
    while (k < f.bounds.size() && !(f.bounds[k] > x))
        ++k;
    // Surplus bounds may push k past the last part. The subtraction cannot wrap, as an empty list
    // has already returned.
    k = std::min(k, f.functions.size() - 1);
    float lo, hi;
    if (k < f.bounds.size()) {
        lo = k == 0 ? f.domain.min : f.bounds[k - 1];
        hi = f.bounds[k];
    } else {
        // No bound closes this interval, so it runs from the last bound, or the domain's start, to
        // the domain's end.
        lo = f.bounds.empty() ? f.domain.min : f.bounds.back();
        hi = f.domain.max;
    }
    const FunctionPair e = k < f.encode.size() ? f.encode[k] : FunctionPair{0, 1};
    // An interval of almost no width takes the start of its Encode pair instead of dividing by
    // nearly zero.
    const float t = std::abs(hi - lo) > 1e-9f ? e.min + (e.max - e.min) * (x - lo) / (hi - lo) : e.min;
    return eval_function(f.functions[k], {t});
}

// Interpolates linearly in every dimension. The first loop finds each input's two neighbouring
// grid lines and its position between them; the second sums the samples at all 2^m corners of that
// cell by weight.
std::vector<float> eval_sampled(const SampledFunction& f, const std::vector<float>& inputs)
{
    const std::size_t n = f.outputs;
    const std::size_t m = f.inputs;
    if (n == 0)
        return {};
    // Samples past those the data held read as 0 (below).
    if (m == 0 || m > kMaxSampledInputs || inputs.size() < m || f.domain.size() < m)
        return std::vector<float>(n, 0.0f);

    // lo and hi are the neighbouring grid indices, frac the way from one to the other. stride is
    // the distance in points between neighbours along a dimension; the first varies fastest, so
    // sizes {4, 3} give strides 1 and 4.
    std::vector<std::uint64_t> lo(m), hi(m), stride(m);
    std::vector<float> frac(m);
    std::uint64_t step = 1;
    for (std::size_t j = 0; j < m; ++j) {
        const std::uint32_t size = j < f.size.size() ? f.size[j] : 0;
        const float top = size == 0 ? 0.0f : static_cast<float>(size - 1);
        const FunctionPair d = f.domain[j];
        // An empty or reversed domain yields 0, which avoids a division by zero.
        const float u = d.min < d.max ? (clamp(inputs[j], d.min, d.max) - d.min) / (d.max - d.min) : 0.0f;
        const FunctionPair enc = j < f.encode.size() ? f.encode[j] : FunctionPair{0, top};
        // The clamp keeps the position on the grid whatever Encode says. With size 5, u 0.6 and
        // Encode {0, 4}, e is 2.4, so lo is 2, hi is 3 and frac about 0.4.
        const float e = clamp(enc.min + u * (enc.max - enc.min), 0.0f, top);
        lo[j] = numeric::saturating_cast<std::uint64_t>(std::floor(e));
        // On the last grid line hi stays equal to lo, so the index does not run into the next row.
        hi[j] = std::min<std::uint64_t>(size == 0 ? 0 : size - 1, lo[j] + 1);
        frac[j] = e - static_cast<float>(lo[j]);
        stride[j] = step;
        step = numeric::saturating_mul(step, size);
    }

    std::vector<float> out(n, 0.0f);
    // Bit j of corner chooses hi or lo for input j. With fractions 0.25 and 0.5, corner 1 takes hi
    // for the first input only and weighs 0.25 * 0.5 = 0.125; the weights of all corners add up to
    // 1.
    for (std::uint64_t corner = 0; corner < (std::uint64_t{1} << m); ++corner) {
        std::uint64_t index = 0;
        float weight = 1;
        for (std::size_t j = 0; j < m; ++j) {
            const bool high = (corner >> j) & 1u;
            index = numeric::saturating_add(index, numeric::saturating_mul(high ? hi[j] : lo[j], stride[j]));
            weight *= high ? frac[j] : 1 - frac[j];
        }
        for (std::size_t l = 0; l < n; ++l) {
            // The outputs of one point lie side by side. An index that saturated lies past the
            // samples and reads as 0 instead of wrapping to a wrong one.
            const std::uint64_t at = numeric::saturating_add(numeric::saturating_mul(n, index), l);
            out[l] += weight * (at < f.samples.size() ? f.samples[at] : 0.0f);
        }
    }
    // The sums are still fractions of the sample scale; Decode turns them into output values, and
    // outputs without a pair stay as they are.
    return map_to_ranges(std::move(out), f.decode);
}

// None tells the caller that the token is not a number and may be an operator. Infinity and NaN
// words are matched in any letter case before parse_real gets the original token, sign included.
std::optional<float> parse_ps_number(std::string_view token)
{
    std::string_view body = token;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    std::string lower(body);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "inf" || lower == "infinity")
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (lower == "nan")
        return std::numeric_limits<float>::quiet_NaN();
    const std::optional<double> value = text::parse_real(token, true);
    if (!value)
        return std::nullopt;
    return to_float(*value);
}

// Truth values share the stack with numbers, as 1 and 0. A NaN counts as true because it differs
// from 0.
bool truthy(float v)
{
    return v != 0;
}

float degrees_to_radians(float x)
{
    return x * 0.017453292f;
}

// A stack machine for calculator programs: the inputs are the initial stack, run applies the
// tokens in order, and what is left is the result, bottom first. Operators that lack operands do
// not fail, so a malformed program still yields some stack.
class Calculator
{
public:
    explicit Calculator(const std::vector<float>& inputs) : m_stack(inputs) {}

    void run(const Bytes& program)
    {
        std::string text = text::utf8_lossy(program);
        // Braces may touch their neighbours; blanking them lets "{2 mul}" split into "2" and
        // "mul".
        for (char& c : text)
            if (c == '{' || c == '}')
                c = ' ';
        std::size_t pos = 0;
        while (pos < text.size()) {
            // The length is in bytes and 0 where no white space starts, so a space of several
            // bytes is skipped whole.
            if (const std::size_t n = text::white_space_length_at(text, pos)) {
                pos += n;
                continue;
            }
            const std::size_t start = pos;
            while (pos < text.size() && !text::white_space_length_at(text, pos))
                ++pos;
            token(std::string_view(text).substr(start, pos - start));
        }
    }

    // Moves the stack out, so call it once, after run.
    std::vector<float> take() { return std::move(m_stack); }

private:
    void push(float v)
    {
        // A value pushed onto a full stack is dropped without an error, which bounds the memory a
        // program can use.
        if (m_stack.size() < kMaxStack)
            m_stack.push_back(v);
    }
    // The stack must not be empty, as back() is undefined then; callers test before each call.
    float pop()
    {
        const float v = m_stack.back();
        m_stack.pop_back();
        return v;
    }
    template <typename F>
    void unary(F f)
    {
        if (!m_stack.empty())
            m_stack.back() = f(m_stack.back());
    }
    // Two operands: one value is popped and nothing pushed.
    template <typename F>
    void binary(F f)
    {
        if (m_stack.empty())
            return;
        // The top of the stack is the second operand: "7 2 sub" computes 7 - 2.
        const float b = pop();
        if (m_stack.empty())
            return;
        const float a = pop();
        push(f(a, b));
    }

    void token(std::string_view t)
    {
        // Numbers are tried first, and a token that is neither a number nor a known operator
        // leaves the stack unchanged.
        if (const std::optional<float> number = parse_ps_number(t)) {
            push(*number);
            return;
        }
        // Comparisons push 1 or 0, and eq and ne allow a difference below 1e-6 to absorb float
        // rounding. Logarithms raise their operand to at least 1e-30, so 0 gives a finite result,
        // and div returns 0 for a divisor that close to zero.
        if (t == "abs") unary([](float x) { return std::abs(x); });
        else if (t == "neg") unary([](float x) { return -x; });
        else if (t == "sqrt") unary([](float x) { return std::sqrt(x); });
        else if (t == "sin") unary([](float x) { return std::sin(degrees_to_radians(x)); });
        else if (t == "cos") unary([](float x) { return std::cos(degrees_to_radians(x)); });
        else if (t == "atan") binary([](float num, float den) { return std::atan2(num, den) * 57.29578f; });
        else if (t == "exp") binary([](float base, float e) { return std::pow(base, e); });
        else if (t == "ln") unary([](float x) { return std::log(std::max(x, 1e-30f)); });
        else if (t == "log") unary([](float x) { return std::log10(std::max(x, 1e-30f)); });
        else if (t == "floor") unary([](float x) { return std::floor(x); });
        else if (t == "ceiling") unary([](float x) { return std::ceil(x); });
        else if (t == "round") unary([](float x) { return std::round(x); });
        else if (t == "truncate") unary([](float x) { return std::trunc(x); });
        else if (t == "add") binary([](float a, float b) { return a + b; });
        else if (t == "sub") binary([](float a, float b) { return a - b; });
        else if (t == "mul") binary([](float a, float b) { return a * b; });
        else if (t == "div") binary([](float a, float b) { return std::abs(b) > 1e-30f ? a / b : 0.0f; });
        else if (t == "idiv") binary(idiv);
        else if (t == "mod") binary([](float a, float b) { return std::fmod(a, b); });
        else if (t == "eq") binary([](float a, float b) { return std::abs(a - b) < 1e-6f ? 1.0f : 0.0f; });
        else if (t == "ne") binary([](float a, float b) { return std::abs(a - b) < 1e-6f ? 0.0f : 1.0f; });
        else if (t == "gt") binary([](float a, float b) { return a > b ? 1.0f : 0.0f; });
        else if (t == "ge") binary([](float a, float b) { return a >= b ? 1.0f : 0.0f; });
        else if (t == "lt") binary([](float a, float b) { return a < b ? 1.0f : 0.0f; });
        else if (t == "le") binary([](float a, float b) { return a <= b ? 1.0f : 0.0f; });
        else if (t == "and") binary([](float a, float b) { return truthy(a) && truthy(b) ? 1.0f : 0.0f; });
        else if (t == "or") binary([](float a, float b) { return truthy(a) || truthy(b) ? 1.0f : 0.0f; });
        else if (t == "xor") binary([](float a, float b) { return truthy(a) != truthy(b) ? 1.0f : 0.0f; });
        else if (t == "not") unary([](float x) { return x == 0 ? 1.0f : 0.0f; });
        else if (t == "bitshift") binary(bitshift);
        else if (t == "true") push(1);
        else if (t == "false") push(0);
        else if (t == "pop") { if (!m_stack.empty()) m_stack.pop_back(); }
        else if (t == "dup") { if (!m_stack.empty()) push(m_stack.back()); }
        else if (t == "exch") { if (m_stack.size() >= 2) std::swap(m_stack[m_stack.size() - 1], m_stack[m_stack.size() - 2]); }
        else if (t == "copy") copy();
        else if (t == "index") index();
        else if (t == "roll") roll();
        else if (t == "if") { for (int i = 0; i < 2 && !m_stack.empty(); ++i) m_stack.pop_back(); }
        else if (t == "ifelse") { if (m_stack.size() >= 3) m_stack.resize(m_stack.size() - 3); }
    }

    static float idiv(float a, float b)
    {
        const std::int32_t divisor = numeric::saturating_cast<std::int32_t>(b);
        // The negated comparison also catches a NaN divisor. The integer test is still needed for
        // a value such as 0.7, which passes the first test but can become 0 when converted.
        if (!(std::abs(b) > 0.5f) || divisor == 0)
            return 0;
        const std::int32_t dividend = numeric::saturating_cast<std::int32_t>(a);
        // The one quotient that does not fit 32 bits saturates.
        if (dividend == INT32_MIN && divisor == -1)
            return static_cast<float>(INT32_MAX);
        return static_cast<float>(dividend / divisor);
    }

    // Positive shifts go left and negative ones right: "3 2 bitshift" gives 12 and "12 -2
    // bitshift" gives 3.
    static float bitshift(float a, float s)
    {
        const std::int32_t value = numeric::saturating_cast<std::int32_t>(a);
        // Held in 64 bits so that negating the lowest 32-bit value below cannot overflow.
        const std::int64_t shift = numeric::saturating_cast<std::int32_t>(s);
        // Shifting as unsigned avoids signed overflow, and the remainder keeps the count below 32,
        // beyond which a shift is undefined.
        if (shift >= 0)
            return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << (shift % 32)));
        return static_cast<float>(value >> ((-shift) % 32));
    }

    // Pops a count and repeats that many top values in order: "1 2 3 2 copy" leaves 1 2 3 2 3. A
    // negative count acts as 0.
    void copy()
    {
        if (m_stack.empty())
            return;
        const std::int64_t n = std::max<std::int64_t>(0, numeric::saturating_cast<std::int64_t>(pop()));
        const std::uint64_t count = static_cast<std::uint64_t>(n);
        // Testing the count against the stack first also keeps the sum in the second test from
        // wrapping. Either failure copies nothing, though the count is already popped.
        if (count > m_stack.size() || m_stack.size() + count > kMaxStack)
            return;
        const std::size_t from = m_stack.size() - count;
        for (std::size_t i = 0; i < count; ++i)
            m_stack.push_back(m_stack[from + i]);
    }

    // Pushes a copy of the value n places below the top, counted after n is popped: "5 6 7 2
    // index" pushes 5, and n = 0 repeats the top. An n beyond the stack is consumed and nothing is
    // pushed.
    void index()
    {
        if (m_stack.empty())
            return;
        const std::int64_t n = std::max<std::int64_t>(0, numeric::saturating_cast<std::int64_t>(pop()));
        const std::uint64_t below = static_cast<std::uint64_t>(n);
        if (below >= m_stack.size())
            return;
        push(m_stack[m_stack.size() - 1 - below]);
    }

    // Rotates the top n values by j places, upwards for a positive j: "1 2 3 3 1 roll" leaves 3 1
    // 2, and with j = -1 it leaves 2 3 1.
    void roll()
    {
        if (m_stack.empty())
            return;
        const std::int64_t j = numeric::saturating_cast<std::int32_t>(pop());
        if (m_stack.empty())
            return;
        const std::int64_t n = numeric::saturating_cast<std::int64_t>(pop());
        // Rejecting n below 1 also protects the remainders below from a division by zero.
        if (n < 1 || static_cast<std::uint64_t>(n) > m_stack.size())
            return;
        // j % n keeps the sign of j, so n is added to bring a negative j into 0 to n - 1: for n =
        // 3 and j = -1 this gives 2.
        const std::int64_t places = (n + j % n) % n;
        const auto first = m_stack.end() - n;
        std::rotate(first, m_stack.end() - places, m_stack.end());
    }

    // The last element is the top of the stack.
    std::vector<float> m_stack;
};

}  // namespace

// A lone number reads as a list of one, and items that are not numbers are skipped. A null pointer
// or another type gives an empty list, which callers take as the sign to use a default.
std::vector<float> read_numbers(const PdfObject* object)
{
    std::vector<float> out;
    if (!object)
        return out;
    if (const std::optional<double> n = object->as_number()) {
        out.push_back(to_float(*n));
    } else if (const PdfObject::Array* items = object->as_array()) {
        for (const PdfObject& item : *items)
            if (const std::optional<double> v = item.as_number())
                out.push_back(to_float(*v));
    }
    return out;
}

// A returned list has at least one pair; anything less is none, so callers can supply defaults
// with value_or. An unpaired last number is ignored: [0 1 2] gives only {0, 1}.
std::optional<PairList> read_pairs(const PdfDict& dict, std::string_view key)
{
    const PdfObject* value = dict.get(key);
    if (!value || !value->as_array())
        return std::nullopt;
    const std::vector<float> numbers = read_numbers(value);
    if (numbers.size() < 2)
        return std::nullopt;
    PairList pairs;
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        pairs.push_back({numbers[i], numbers[i + 1]});
    return pairs;
}

// Takes each value as a fraction of its pair: 0.5 with {0, 255} becomes 127.5. Values are not
// clamped, and those without a pair pass through unchanged.
std::vector<float> map_to_ranges(std::vector<float> values, const PairList& pairs)
{
    for (std::size_t i = 0; i < values.size() && i < pairs.size(); ++i)
        values[i] = pairs[i].min + values[i] * (pairs[i].max - pairs[i].min);
    return values;
}

std::optional<PdfFunction> parse_function(const PdfObject& object, const XrefTable& xref, ByteView file)
{
    // Each call starts with an empty guard, so separate parses do not affect one another.
    ParseGuard guard;
    return parse(object, xref, file, guard, 0);
}

// The final branch handles the calculator kind, so a new alternative in the variant needs its own
// branch before it. The program is tokenized anew on a fresh stack each time, and nothing carries
// over between evaluations.
std::vector<float> eval_function(const PdfFunction& function, const std::vector<float>& inputs)
{
    return std::visit(
        [&](const auto& f) -> std::vector<float> {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, SampledFunction>)
                return eval_sampled(f, inputs);
            else if constexpr (std::is_same_v<T, ExponentialFunction>)
                return eval_exponential(f, inputs);
            else if constexpr (std::is_same_v<T, StitchingFunction>)
                return eval_stitching(f, inputs);
            else {
                Calculator calculator(inputs);
                calculator.run(f.program);
                return calculator.take();
            }
        },
        function.value);
}

}  // namespace quarnel::function
