// Cross-reference reading and object resolution. There is no repair mode: damaged
// cross-reference data are not reconstructed by scanning for objects.
#include "xref.h"

#include "numeric.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_set>

namespace quarnel {
namespace {

using pdf_object::skip_whitespace;

bool is_digit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// The test of pos comes first so that the subtraction cannot wrap, which lets callers pass a
// position at or past the end.
bool starts_with(ByteView data, std::uint64_t pos, std::string_view word)
{
    return pos <= data.size() && data.size() - pos >= word.size() &&
           std::memcmp(data.data() + pos, word.data(), word.size()) == 0;
}

// Finding no digit is not an error; callers that need one compare pos with its value before the
// call.
void skip_digits(ByteView data, std::uint64_t& pos)
{
    while (pos < data.size() && is_digit(data[pos]))
        ++pos;
}

// The decoded data of an object stream with its header of (object number, offset)
// pairs read once.
struct ParsedObjectStream {
    using Pair = std::pair<std::uint32_t, std::uint64_t>;

    Bytes data;
    // In header order, since a cross-reference entry names its member by index. Offsets count from
    // first, not from the start of data.
    std::vector<Pair> pairs;
    bool overflow = false;  // a header number did not fit, or the header outran the budget:
                            // every lookup is absent
    std::uint64_t first = 0;
    std::uint64_t budget = 0;  // values one member's parse may create

    // The first pair naming number, for an entry whose index lies past the header. The
    // header is scanned once, on the first such lookup, and the answer table kept.
    const Pair* find_number(std::uint32_t number) const
    {
        // The object is shared as const between threads, so the table is built under call_once;
        // pairs must not change afterwards, because the answers point into it.
        std::call_once(m_byNumberOnce, [this] {
            m_byNumber = std::unordered_map<std::uint32_t, std::size_t, SeededHash>(pairs.size());
            for (std::size_t i = 0; i < pairs.size(); ++i)
                m_byNumber.try_emplace(pairs[i].first, i);
        });
        const auto it = m_byNumber.find(number);
        return it == m_byNumber.end() ? nullptr : &pairs[it->second];
    }

private:
    mutable std::once_flag m_byNumberOnce;
    mutable std::unordered_map<std::uint32_t, std::size_t, SeededHash> m_byNumber;
};

// The budget grows with the encoded size, not the decoded one, so a few bytes that inflate
// enormously do not buy a matching number of values. The lower bound leaves small containers room
// to parse.
std::uint64_t object_stream_budget(std::uint64_t encodedLength)
{
    return std::max(numeric::saturating_mul(encodedLength, xref::kObjectStreamValuesPerByte),
                    xref::kMinObjectStreamBudget);
}

// Reads the header once into pairs and leaves the members unparsed; resolve_guarded parses one of
// them per lookup. Pairs end at the first token that does not start with a digit: "11 0 12 5 <</A
// 1>>" gives (11, 0) and (12, 5) and stops at the "<".
std::shared_ptr<const ParsedObjectStream> parse_object_stream(PdfStream stream, std::uint64_t encodedLength)
{
    auto parsed = std::make_shared<ParsedObjectStream>();
    if (const PdfObject* f = stream.dict.get("First"); f && f->as_integer())
        parsed->first = static_cast<std::uint64_t>(*f->as_integer());
    parsed->budget = object_stream_budget(encodedLength);
    parsed->data = std::move(stream.data);
    // The view must be taken after the move above, as it points into the bytes parsed now owns.
    const ByteView d = parsed->data;
    std::uint64_t pos = 0;
    for (;;) {
        while (pos < d.size() && pdf_object::is_whitespace(d[pos]))
            ++pos;
        std::uint64_t start = pos;
        skip_digits(d, pos);
        if (pos == start)
            break;
        const auto number = text::parse_u32(as_text(d.subspan(start, pos - start)));
        while (pos < d.size() && pdf_object::is_whitespace(d[pos]))
            ++pos;
        start = pos;
        skip_digits(d, pos);
        if (!number) {
            parsed->overflow = true;
            break;
        }
        if (pos == start)
            break;
        const auto offset = text::parse_u64(as_text(d.subspan(start, pos - start)));
        if (!offset) {
            parsed->overflow = true;
            break;
        }
        // With a budget of 1000, 500 pairs are accepted and the 501st marks the container as
        // overflowed. Clearing the pairs keeps cost() from charging for a header that no lookup
        // will use.
        if (parsed->pairs.size() >= parsed->budget / 2) {  // two values a pair
            parsed->overflow = true;
            parsed->pairs.clear();
            break;
        }
        parsed->pairs.emplace_back(*number, *offset);
    }
    return parsed;
}

}  // namespace

// The decoded object streams of a document. Pages and their resources are read on first
// use, long after the load, so a container inflated once must stay: each of its members
// would otherwise inflate it again (a page dictionary or a resource in a large container
// cost its whole decoding every time).
//
// Containers are held for the table's life, up to holdBytes together. Past that, small
// ones take turns in a short recently-used list, and a large one is decoded that once:
// its members are absent from then on, so that lookups spread over many large containers
// cannot make every read inflate one.
struct XrefTable::ObjectStreamCache {
    static constexpr std::size_t kRecentEntries = 8;
    // Eight entries of up to 8 MiB decoded data each let the recent list keep 64 MiB, header pairs
    // aside, in addition to holdBytes.
    static constexpr std::size_t kMaxRecentBytes = std::size_t{8} << 20;  // each
    // What holding one container costs besides its bytes (its entry in the map).
    static constexpr std::size_t kEntryOverhead = 256;

    using Parsed = std::shared_ptr<const ParsedObjectStream>;
    using Entry = std::pair<std::uint32_t, Parsed>;

    std::mutex mutex;  // guards every member below
    std::size_t holdBytes = xref::kMaxHeldObjectStreamBytes;
    std::unordered_map<std::uint32_t, Parsed, SeededHash> held;
    // Sum of cost() over held. It stays at or below holdBytes, which store() relies on when it
    // subtracts the two.
    std::size_t heldBytes = 0;
    std::list<Entry> recent;  // newest first
    std::unordered_set<std::uint32_t, SeededHash> decodedOnce;  // large, past the hold

    static std::size_t cost(const ParsedObjectStream& parsed)
    {
        return numeric::saturating_add(
            numeric::saturating_add(parsed.data.size(),
                                    numeric::saturating_mul(parsed.pairs.size(), sizeof(ParsedObjectStream::Pair))),
            kEntryOverhead);
    }

    Parsed find(std::uint32_t number)
    {
        std::lock_guard lock(mutex);
        if (const auto it = held.find(number); it != held.end())
            return it->second;
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->first == number) {
                // splice relinks the node without copying it, and moving a hit to the front makes
                // the back of the list the least recently used entry.
                recent.splice(recent.begin(), recent, it);
                return recent.front().second;
            }
        return nullptr;
    }

    // True for a large container decoded once already that could not be held.
    bool refused(std::uint32_t number)
    {
        std::lock_guard lock(mutex);
        return decodedOnce.contains(number);
    }

    // Keeps parsed if it may be kept; answers the copy to read from, which is the one
    // another thread stored first when two decoded the same container at once.
    Parsed store(std::uint32_t number, Parsed parsed)
    {
        std::lock_guard lock(mutex);
        if (const auto it = held.find(number); it != held.end())
            return it->second;
        const std::size_t size = cost(*parsed);
        // Held containers are not evicted, so what is stored here stays for the table's life. The
        // subtraction cannot wrap because heldBytes does not exceed holdBytes.
        if (size <= holdBytes - heldBytes) {
            heldBytes += size;
            // A copy in the recent list would take up a slot for a container that find() now meets
            // in held first.
            std::erase_if(recent, [number](const Entry& e) { return e.first == number; });
            held.emplace(number, parsed);
            return parsed;
        }
        // The caller still gets this decoding and can read its member; from the next lookup on,
        // refused() answers for the container.
        if (parsed->data.size() > kMaxRecentBytes) {
            decodedOnce.insert(number);
            return parsed;
        }
        for (const Entry& e : recent)
            if (e.first == number)
                return e.second;
        recent.emplace_front(number, parsed);
        // Dropping the oldest entry does not disturb a thread still reading it, since that thread
        // has its own shared_ptr.
        if (recent.size() > kRecentEntries)
            recent.pop_back();
        return parsed;
    }

    void set_hold(std::size_t bytes)
    {
        std::lock_guard lock(mutex);
        // Lowering the limit evicts nothing. With 30 MB held, a request for 10 MB sets the limit
        // to 30 MB, so no further container fits.
        holdBytes = std::max(bytes, heldBytes);
    }
};

// Cuts reference cycles (a /Length or an object stream that leads back to an object being
// resolved) and bounds the depth of nested resolution.
struct XrefTable::ResolveGuard {
    static constexpr std::size_t kMaxDepth = 32;
    // The numbers being resolved, outermost first, one per nested resolve_guarded call. Each
    // public resolve starts with an empty list of its own.
    std::vector<std::uint32_t> active;
};

XrefTable::XrefTable() : m_objectStreams(std::make_unique<ObjectStreamCache>()) {}
// Defaulted here and not in the class, because destroying the unique_ptr needs the complete
// ObjectStreamCache.
XrefTable::~XrefTable() = default;
XrefTable::XrefTable(XrefTable&&) noexcept = default;
XrefTable& XrefTable::operator=(XrefTable&&) noexcept = default;

void XrefTable::set_object_stream_hold(std::size_t bytes)
{
    if (m_objectStreams)  // null when moved from
        m_objectStreams->set_hold(bytes);
}

// The first entry for a number wins. Sections are read from the newest to the oldest, so an older
// section cannot replace what a newer one said.
void XrefTable::insert_if_absent(std::uint32_t number, const XrefEntry& entry)
{
    if (find(number))
        return;
    ++m_size;
    // m_size already counts the new entry. Numbers in proportion to the entry count go into the
    // indexed table; a stray huge one goes into the map, where it does not force a table with a
    // slot for every number below it.
    if (number < m_dense.size() || number < std::max(kMinDense, m_size * kDenseSlack)) {
        if (number >= m_dense.size()) {
            // Storing number 7 in an empty table makes 8 slots, with 0 to 6 marked not present.
            // Widening before adding 1 keeps the largest 32-bit number from wrapping to 0.
            m_dense.resize(std::size_t{number} + 1);
            m_densePresent.resize(std::size_t{number} + 1);
        }
        m_dense[number] = entry;
        m_densePresent[number] = true;
        return;
    }
    m_sparse.emplace(number, entry);
}

// The pointer is good until the next insert, which may reallocate the indexed table. Entries
// marked not in use are returned as well.
const XrefEntry* XrefTable::find(std::uint32_t number) const
{
    if (number < m_dense.size() && m_densePresent[number])
        return &m_dense[number];
    // The dense table may have grown past a number stored in the map before.
    if (m_sparse.empty())
        return nullptr;
    const auto it = m_sparse.find(number);
    return it == m_sparse.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> XrefTable::numbers() const
{
    std::vector<std::uint32_t> out;
    out.reserve(m_size);
    for (std::size_t n = 0; n < m_dense.size(); ++n)
        if (m_densePresent[n])
            out.push_back(static_cast<std::uint32_t>(n));
    for (const auto& [number, entry] : m_sparse)
        out.push_back(number);
    // The map may hold numbers below the indexed table's end, stored before it grew.
    const auto sparseFrom = out.begin() + static_cast<std::ptrdiff_t>(m_size - m_sparse.size());
    // Each number is stored in one of the two places, so m_size less the map's size is where the
    // map's part begins. Indexed 0, 2, 9 and mapped 7, 5 become 0, 2, 9, 5, 7 after the sort and
    // 0, 2, 5, 7, 9 after the merge.
    std::sort(sparseFrom, out.end());
    std::inplace_merge(out.begin(), sparseFrom, out.end());
    return out;
}

std::optional<PdfObject> XrefTable::resolve(ByteView file, std::uint32_t number, std::size_t limit) const
{
    ResolveGuard guard;
    return resolve_guarded(file, number, guard, nullptr, nullptr, limit);
}

std::optional<PdfObject> XrefTable::resolve_keys(ByteView file, std::uint32_t number,
                                                 pdf_object::KeyFilter wanted) const
{
    ResolveGuard guard;
    return resolve_guarded(file, number, guard, nullptr, wanted);
}

// An object that cannot be resolved reads as null. Just one step is followed: a reference found at
// the target is returned as it is, and the generation in the reference is not compared.
PdfObject XrefTable::resolve_if_ref(ByteView file, const PdfObject& object) const
{
    if (const ObjRef* r = object.as_reference())
        return resolve(file, r->number).value_or(PdfObject::null());
    return object.clone();
}

// Finds the entry, then takes one of two routes: a member is parsed out of its decoded container,
// anything else is parsed at its file offset and, if it is a stream, decoded. Containers and
// indirect /Length values come back through this function with the same guard. encodedLength
// receives the raw size of a stream read from the file and is 0 for all other outcomes.
std::optional<PdfObject> XrefTable::resolve_guarded(ByteView file, std::uint32_t number, ResolveGuard& guard,
                                                    std::uint64_t* encodedLength,
                                                    pdf_object::KeyFilter wanted, std::size_t limit) const
{
    if (encodedLength)
        *encodedLength = 0;
    const XrefEntry* entry = find(number);
    if (!entry || !entry->in_use)
        return std::nullopt;
    if (guard.active.size() >= ResolveGuard::kMaxDepth ||
        std::find(guard.active.begin(), guard.active.end(), number) != guard.active.end())
        return std::nullopt;
    guard.active.push_back(number);
    // Takes the number off again on every return below. It is set up after the push, so the
    // returns above must not and do not pop.
    struct Pop {
        ResolveGuard& g;
        ~Pop() { g.active.pop_back(); }
    } pop{guard};

    if (const auto* in = std::get_if<XrefEntry::InObjectStream>(&entry->location)) {
        if (in->stream == number)
            return std::nullopt;
        std::shared_ptr<const ParsedObjectStream> parsed = m_objectStreams ? m_objectStreams->find(in->stream) : nullptr;
        if (!parsed) {
            // Absent is the intended answer here: decoding again would make each member of a large
            // container cost a full inflation.
            if (m_objectStreams && m_objectStreams->refused(in->stream))
                return std::nullopt;
            std::uint64_t encoded = 0;
            // The container is held by the table under a bound of its own, and a member
            // found absent may stay absent for the document (a page's dictionary): its
            // decoding does not depend on what the thread's renders hold.
            const xref::ScopedDecodeGate ungated(nullptr);
            // Shares the guard, which ends loops. If container 5 has its /Length in object 7 and 7
            // lies in container 5, resolving 7 leads to 5 and back to 7; that inner lookup is
            // absent, and 5 is read up to its endstream instead.
            auto container = resolve_guarded(file, in->stream, guard, &encoded);
            if (!container || !container->as_stream())
                return std::nullopt;
            parsed = parse_object_stream(std::move(std::get<PdfStream>(container->value())), encoded);
            if (m_objectStreams)
                parsed = m_objectStreams->store(in->stream, std::move(parsed));
        }
        if (parsed->overflow)
            return std::nullopt;
        // An index within the header picks its pair directly, without comparing numbers; an index
        // past it falls back to the search by number.
        const ParsedObjectStream::Pair* pair = in->index < parsed->pairs.size()
                                                   ? &parsed->pairs[static_cast<std::size_t>(in->index)]
                                                   : parsed->find_number(number);
        if (!pair)
            return std::nullopt;
        // With first 20 and a pair offset of 5 the member starts at byte 25 of the decoded data. A
        // sum that does not fit makes the object absent.
        const auto at = numeric::checked_add(parsed->first, pair->second);
        if (!at)
            return std::nullopt;
        std::uint64_t pos = *at;
        return pdf_object::parse_object_keys(parsed->data, pos, parsed->budget, wanted);
    }

    const std::uint64_t offset = std::get<XrefEntry::Offset>(entry->location).offset;
    if (offset > file.size())
        return std::nullopt;
    // Steps over "12 0 obj" without comparing either number with the entry; the keyword obj is
    // what has to be there.
    std::uint64_t pos = offset;
    skip_whitespace(file, pos);
    skip_digits(file, pos);
    skip_whitespace(file, pos);
    skip_digits(file, pos);
    skip_whitespace(file, pos);
    if (!starts_with(file, pos, "obj"))
        return std::nullopt;
    pos += 3;
    // The number of bytes left in the file serves as the budget of values.
    auto object = pdf_object::parse_object_keys(file, pos, pos < file.size() ? file.size() - pos : 0, wanted);
    if (!object)
        return std::nullopt;
    skip_whitespace(file, pos);
    const PdfDict* dict = object->as_dict();
    if (!dict || !starts_with(file, pos, "stream"))
        return object;
    // A lookup by keys wants the dictionary alone, so it returns before /Length is resolved or any
    // data decoded; the stream comes back with empty data.
    if (wanted)
        return PdfObject::stream({}, std::move(std::get<PdfDict>(object->value())));
    pos += 6;
    // Takes CR LF, a lone LF or a lone CR as the line end after the keyword, and also none at all.
    if (pos < file.size() && file[pos] == '\r')
        ++pos;
    if (pos < file.size() && file[pos] == '\n')
        ++pos;

    std::optional<std::int64_t> length;
    if (const PdfObject* l = dict->get("Length")) {
        if (const std::int64_t* i = l->as_integer()) {
            length = *i;
        } else if (const ObjRef* r = l->as_reference()) {
            // Resolving /Length may itself need a container, hence the shared guard. On failure
            // length stays empty and the endstream search below takes over.
            if (auto resolved = resolve_guarded(file, r->number, guard); resolved && resolved->as_integer())
                length = *resolved->as_integer();
        }
    }
    ByteView raw;
    // pos is within the file here, so the subtraction cannot wrap. A missing, zero, negative or
    // too large length, such as 500 with 200 bytes left, leads to the search for endstream.
    if (length && *length > 0 && static_cast<std::uint64_t>(*length) <= file.size() - pos)
        raw = file.subspan(pos, static_cast<std::size_t>(*length));
    else
        raw = xref::find_endstream(file, pos);
    if (encodedLength)
        *encodedLength = raw.size();
    bool refused = false;
    Bytes data = xref::decode_stream(*dict, raw, limit, &refused);
    if (refused)
        return std::nullopt;
    // dict points into object, so the dictionary may be moved out only now that decode_stream is
    // done with it.
    PdfDict streamDict = std::move(std::get<PdfDict>(object->value()));
    return PdfObject::stream(std::move(data), std::move(streamDict));
}

namespace xref {
namespace {

// Adds the section's trailer keys the merged trailer lacks and follows /Prev; an error
// in an older section only ends that section.
void merge_and_follow(XrefTable& table, PdfDict& trailer, ByteView file, const PdfDict& section, int depth)
{
    // Read from this section, because the merged trailer keeps the /Prev of the newest one.
    std::optional<std::int64_t> prev;
    if (const PdfObject* p = section.get("Prev"); p && p->as_integer())
        prev = *p->as_integer();
    for (const auto& [key, value] : section)
        if (!trailer.contains(key))
            trailer.set(key, value.clone());
    // The depth also ends a /Prev loop: sections run at depths 0 to 8, so two that point at each
    // other stop after nine reads in total.
    if (prev && *prev > 0)
        parse_xref_section(table, trailer, file, static_cast<std::uint64_t>(*prev), depth + 1);
}

// The tokens are views into line, so the caller must keep the string alive while using them. Runs
// of white space give no empty tokens.
std::vector<std::string_view> split_white(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && pdf_object::is_whitespace(static_cast<std::uint8_t>(line[i])))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !pdf_object::is_whitespace(static_cast<std::uint8_t>(line[i])))
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// Alternates between subsection headers and their rows until the trailer, whose /Prev is followed
// last, after this section's own entries are in the table. Damage ends the section quietly, with
// whatever was read so far kept.
std::string read_classic_table(XrefTable& table, PdfDict& trailer, ByteView file, std::uint64_t pos, int depth)
{
    for (;;) {
        skip_whitespace(file, pos);
        if (pos >= file.size())
            return {};
        if (starts_with(file, pos, "trailer")) {
            pos += 7;
            skip_whitespace(file, pos);
            auto object = pdf_object::parse_object(file, pos);
            if (object && object->as_dict())
                merge_and_follow(table, trailer, file, *object->as_dict(), depth);
            return {};
        }
        const std::string header = read_line(file, pos);
        const auto tokens = split_white(header);
        if (tokens.size() < 2)
            return {};
        // A header "3 2" announces objects 3 and 4. A count that does not parse becomes 0, and the
        // next line is then tried as a header.
        const std::uint32_t firstNumber = text::parse_u32(tokens[0]).value_or(0);
        const std::uint32_t count = text::parse_u32(tokens[1]).value_or(0);
        const std::uint64_t limit = max_entries(file.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            // The count comes from the file, so the rows are bounded by the file's end and the
            // entry limit as well. Stopping leaves the outer loop running, which can still reach
            // the trailer.
            if (pos >= file.size() || table.size() >= limit)
                break;
            const std::string line = read_line(file, pos);
            const auto fields = split_white(line);
            // A short row is passed over but uses up its number, so the rows after it keep theirs.
            if (fields.size() < 3)
                continue;
            XrefEntry entry;
            entry.location = XrefEntry::Offset{text::parse_u64(fields[0]).value_or(0)};
            entry.generation = text::parse_u16(fields[1]).value_or(0);
            // A row that is not "n" is stored too, and so hides an entry for the same number in an
            // older section.
            entry.in_use = fields[2] == "n";
            table.insert_if_absent(firstNumber + i, entry);
        }
    }
}

// Reads a section kept as a stream: its dictionary serves as the trailer and its decoded data hold
// fixed-width binary rows. Unlike the classic reader it can return an error text, which matters
// for the newest section, as merge_and_follow drops it for older ones.
std::string read_xref_stream(XrefTable& table, PdfDict& trailer, ByteView file, std::uint64_t pos, int depth)
{
    skip_digits(file, pos);
    skip_whitespace(file, pos);
    skip_digits(file, pos);
    skip_whitespace(file, pos);
    if (starts_with(file, pos, "obj"))
        pos += 3;
    skip_whitespace(file, pos);
    auto object = pdf_object::parse_object(file, pos);
    if (!object || !object->as_dict())
        return "XRef stream: no dict";
    const PdfDict& dict = *object->as_dict();
    skip_whitespace(file, pos);
    if (!starts_with(file, pos, "stream"))
        return "XRef stream: no stream keyword";
    pos += 6;
    if (pos < file.size() && file[pos] == '\r')
        ++pos;
    if (pos < file.size() && file[pos] == '\n')
        ++pos;

    // A full table takes no more entries: an older section's rows are not even decoded.
    const std::uint64_t limit = max_entries(file.size());
    ByteView raw;
    // Only a direct integer is used. A reference could not be relied on while the table that would
    // resolve it is still being built, so it leads to the endstream search.
    const PdfObject* length = dict.get("Length");
    if (table.size() >= limit)
        raw = {};
    else if (length && length->as_integer() && *length->as_integer() > 0 &&
             static_cast<std::uint64_t>(*length->as_integer()) <= file.size() - pos)
        raw = file.subspan(pos, static_cast<std::size_t>(*length->as_integer()));
    else
        raw = find_endstream(file, pos);
    const Bytes data = decode_stream(dict, raw);

    // Byte widths of the type and the two fields after it, used when /W is absent. With 1, 2, 1
    // the row 01 01 2C 00 means type 1, offset 300, generation 0.
    std::uint64_t widths[3] = {1, 2, 1};
    if (const PdfObject* w = dict.get("W"); w && w->as_array()) {
        const auto list = as_u64_list(*w->as_array());
        if (list.size() < 3)
            return "XRef stream: /W too short";
        std::copy_n(list.begin(), 3, widths);
    }
    std::optional<std::uint64_t> entrySize = numeric::checked_add(widths[0], widths[1]);
    if (entrySize)
        entrySize = numeric::checked_add(*entrySize, widths[2]);
    // Rows of no bytes would not move the cursor, so the check for the data's end could not stop
    // the loop below.
    if (entrySize && *entrySize == 0)
        return "XRef stream: zero entry size";

    std::vector<std::uint64_t> index;
    // Pairs of first number and count: [0 3 10 2] covers objects 0 to 2 and then 10 and 11.
    if (const PdfObject* i = dict.get("Index"); i && i->as_array()) {
        for (std::uint32_t v : as_u32_list(*i->as_array()))
            index.push_back(v);
    } else {
        index = default_index(dict);
    }

    // Widths that overflow, or an entry larger than the data, give no entries at all.
    if (entrySize && *entrySize <= data.size()) {
        const std::size_t size = static_cast<std::size_t>(*entrySize);
        std::size_t cursor = 0;
        // Big-endian: 01 2C gives 1 * 256 + 44 = 300. A width of 0 gives 0, and past 8 bytes only
        // the last 8 remain. The row loop checks that a whole row is left before calling it.
        auto field = [&](std::uint64_t width) {
            std::uint64_t v = 0;
            for (std::uint64_t k = 0; k < width; ++k)
                v = v << 8 | data[cursor++];
            return v;
        };
        // Rows end at the data's end, so no /Index or /Size yields more entries than the
        // data hold rows; a full table ends the section as well.
        bool done = false;
        for (std::size_t p = 0; p + 1 < index.size() && !done; p += 2) {
            const std::uint32_t first = static_cast<std::uint32_t>(index[p]);
            const std::uint64_t count = index[p + 1];
            for (std::uint64_t j = 0; j < count; ++j) {
                if (data.size() - cursor < size || table.size() >= limit) {
                    done = true;
                    break;
                }
                // Without a type column each row counts as type 1, an object at a file offset.
                const std::uint64_t type = widths[0] == 0 ? 1 : field(widths[0]);
                const std::uint64_t f2 = field(widths[1]);
                const std::uint64_t f3 = field(widths[2]);
                const std::uint32_t number = first + static_cast<std::uint32_t>(j);
                XrefEntry entry;
                if (type == 1) {
                    entry.location = XrefEntry::Offset{f2};
                    entry.generation = static_cast<std::uint16_t>(f3);
                    entry.in_use = true;
                } else if (type == 2) {
                    // For type 2 the second field is the container's object number and the third
                    // the member's index in it.
                    entry.location = XrefEntry::InObjectStream{static_cast<std::uint32_t>(f2), f3};
                    entry.in_use = true;
                } else {
                    continue;
                }
                table.insert_if_absent(number, entry);
            }
        }
    }
    // Must follow the rows: the first entry for a number wins, so older sections may be read only
    // after this one. It also runs when a full table took no rows.
    merge_and_follow(table, trailer, file, dict, depth);
    return {};
}

}  // namespace

// Ties the table's size to the file's, so counts claimed in a small file cannot fill memory; tiny
// files get the fixed minimum.
std::uint64_t max_entries(std::uint64_t fileSize)
{
    return std::max(fileSize, kMinEntryLimit);
}

std::variant<StartxrefResult, std::string> find_startxref(ByteView file)
{
    static constexpr std::string_view kKeyword = "startxref";
    if (file.size() < kKeyword.size())
        return std::string("startxref not found");
    // Searching backwards finds the last startxref. In a file of 5000 bytes the start runs from
    // 4991 down to 3976.
    const std::uint64_t lowest = file.size() > 1024 ? file.size() - 1024 : 0;
    std::optional<std::uint64_t> found;
    for (std::uint64_t start = file.size() - kKeyword.size();; --start) {
        if (start < lowest)
            break;
        if (std::memcmp(file.data() + start, kKeyword.data(), kKeyword.size()) == 0) {
            found = start;
            break;
        }
        // start is unsigned, so the loop has to leave before the decrement would wrap it.
        if (start == 0)
            break;
    }
    if (!found)
        return std::string("startxref not found");
    std::uint64_t pos = *found + kKeyword.size();
    skip_whitespace(file, pos);
    const std::uint64_t digits = pos;
    skip_digits(file, pos);
    const auto offset = text::parse_u64(as_text(file.subspan(digits, pos - digits)));
    if (!offset)
        return std::string("bad startxref offset");
    StartxrefResult result;
    // An error here concerns the newest section alone. Trouble in older ones has already been
    // dropped, and their entries are simply missing from the table.
    std::string error = parse_xref_section(result.table, result.trailer, file, *offset, 0);
    if (!error.empty())
        return error;
    return result;
}

std::string parse_xref_section(XrefTable& table, PdfDict& trailer, ByteView file, std::uint64_t offset, int depth)
{
    // Too deep a chain or an offset outside the file counts as an empty section, not as an error.
    if (depth >= 9 || offset >= file.size())
        return {};
    std::uint64_t pos = offset;
    skip_whitespace(file, pos);
    if (starts_with(file, pos, "xref"))
        return read_classic_table(table, trailer, file, pos + 4, depth);
    return read_xref_stream(table, trailer, file, pos, depth);
}

// Without the keyword the rest of the file is the data. Otherwise one line end before it is cut
// off, as it belongs to the keyword: "abc" CR LF "endstream" gives "abc". The result is a view
// into file.
ByteView find_endstream(ByteView file, std::uint64_t start)
{
    static constexpr std::string_view kEnd = "endstream";
    if (start >= file.size())
        return {};
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(start);
    const auto it = std::search(begin, file.end(), kEnd.begin(), kEnd.end());
    if (it == file.end())
        return file.subspan(start);
    std::uint64_t end = static_cast<std::uint64_t>(it - file.begin());
    if (end > start && file[end - 1] == '\n')
        --end;
    if (end > start && file[end - 1] == '\r')
        --end;
    return file.subspan(start, end - start);
}

// Ends a line at CR, LF or CR LF and leaves pos on the next one. The text is trimmed at both ends,
// and a pos past the end gives an empty line and comes back as the size.
std::string read_line(ByteView bytes, std::uint64_t& pos)
{
    const std::uint64_t start = std::min<std::uint64_t>(pos, bytes.size());
    std::uint64_t end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    pos = end;
    if (pos < bytes.size() && bytes[pos] == '\r')
        ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n')
        ++pos;
    std::string line = text::utf8_lossy(bytes.subspan(start, end - start));
    const auto white = [](char c) { return pdf_object::is_whitespace(static_cast<std::uint8_t>(c)); };
    std::size_t a = 0, b = line.size();
    while (a < b && white(line[a]))
        ++a;
    while (b > a && white(line[b - 1]))
        --b;
    return line.substr(a, b - a);
}

// One pair that starts at object 0. Without an integer /Size the count is 0 and the section gives
// no rows.
std::vector<std::uint64_t> default_index(const PdfDict& streamDict)
{
    std::uint64_t size = 0;
    if (const PdfObject* s = streamDict.get("Size"); s && s->as_integer())
        size = static_cast<std::uint32_t>(*s->as_integer());
    return {0, size};
}

// An item that is not an integer becomes 0 and is not left out, since the caller reads the list by
// position.
std::vector<std::uint64_t> as_u64_list(const std::vector<PdfObject>& items)
{
    std::vector<std::uint64_t> out;
    out.reserve(items.size());
    for (const PdfObject& item : items)
        out.push_back(item.as_integer() ? static_cast<std::uint64_t>(*item.as_integer()) : 0);
    return out;
}

// Keeps the low 32 bits of each integer; as above, other items become 0 so that the pairs of
// /Index stay aligned.
std::vector<std::uint32_t> as_u32_list(const std::vector<PdfObject>& items)
{
    std::vector<std::uint32_t> out;
    out.reserve(items.size());
    for (const PdfObject& item : items)
        out.push_back(item.as_integer() ? static_cast<std::uint32_t>(*item.as_integer()) : 0);
    return out;
}

}  // namespace xref
}  // namespace quarnel
