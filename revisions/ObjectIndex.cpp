#include "ObjectIndex.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <set>

namespace {

// The highest object number a file may use (the limit PDF itself sets readers).
constexpr std::int64_t kMaxObjectNumber = 8388607;
// A stream inflated to more than this is refused: no object or cross-reference stream of
// a real file comes near it.
constexpr size_t kMaxDecodedBytes = size_t(256) << 20;
// What all the streams an index inflates may come to together, over its whole life: a
// base, and a multiple of the file's size (real object streams inflate four to ten
// times). A small file whose streams inflate a thousandfold is refused at the base
// rather than costing hundreds of megabytes.
constexpr size_t kDecodedBase = size_t(64) << 20;
constexpr size_t kDecodedPerFileByte = 32;
// Object streams kept inflated at once; the least recently read goes first. Every object
// of a page and its links lies in a few streams, read together.
constexpr size_t kHeldStreamBytes = size_t(32) << 20;
// Sections a file may chain through /Prev; a loop ends at the first section met twice.
constexpr int kMaxSections = 4096;
// Steps of references leading to references.
constexpr int kMaxResolveSteps = 32;

[[noreturn]] void refuse(const std::string& why)
{
    throw ObjectIndex::Unreadable(why);
}

[[noreturn]] void refuseCost(const std::string& why)
{
    throw ObjectIndex::TooCostly(why);
}

// One object's value may take at most this much text: a larger one is refused, as its
// values would take some thirty times the memory (the largest of real files, a name-tree
// leaf, an annotation list, takes a few hundred kilobytes).
constexpr size_t kMaxObjectText = size_t(4) << 20;
// All the text an index parses over its life: a base and a multiple of the file's size,
// so that no arrangement of shared objects makes a small file cost without bound.
constexpr size_t kParsedBase = size_t(128) << 20;
constexpr size_t kParsedPerFileByte = 16;
// Objects whose text is at least this long are kept once parsed (links share them: a
// destination, a long string); shorter ones cost less to parse again than to keep.
constexpr size_t kKeptObjectText = 1024;
// The text of the objects kept at once; past it they all go.
constexpr size_t kKeptObjectsText = size_t(16) << 20;

bool startsWith(std::string_view bytes, size_t pos, std::string_view word)
{
    return pos <= bytes.size() && bytes.substr(pos, word.size()) == word;
}

// A non-negative integer at pos (white space before it skipped); -1 when none.
std::int64_t readNumber(std::string_view bytes, size_t& pos)
{
    PdfValue::skipSpace(bytes, pos);
    std::int64_t value = 0;
    const size_t start = pos;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && pos - start < 18)
        value = value * 10 + (bytes[pos++] - '0');
    return pos == start ? -1 : value;
}

// limit: the most the data may inflate to.
std::string inflate(std::string_view data, size_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        refuse("zlib cannot start");
    std::string out;
    out.resize(std::min(std::max<size_t>(data.size() * 4, 4096), std::max<size_t>(limit, 1)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(std::min<size_t>(data.size(), UINT32_MAX));
    size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                inflateEnd(&z);
                refuseCost("a stream inflates past its bound");
            }
            out.resize(std::min(out.size() * 2, limit));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(out.size() - produced);
        status = ::inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;   // data ended without the stream's end: what came out stands
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK)
        refuse("a stream that does not inflate");
    out.resize(produced);
    return out;
}

// Undoes a PNG predictor on rows of columns bytes (one colour, 8 bits).
std::string unpredict(const std::string& data, int columns)
{
    if (columns < 1 || columns > 65536)
        refuse("a predictor with no sensible row");
    const size_t row = size_t(columns);
    std::string out;
    out.reserve(data.size());
    std::string previous(row, '\0');
    for (size_t at = 0; at + row + 1 <= data.size(); at += row + 1) {
        const int filter = static_cast<unsigned char>(data[at]);
        std::string current = data.substr(at + 1, row);
        for (size_t k = 0; k < row; ++k) {
            const int left = k > 0 ? static_cast<unsigned char>(current[k - 1]) : 0;
            const int up = static_cast<unsigned char>(previous[k]);
            const int upLeft = k > 0 ? static_cast<unsigned char>(previous[k - 1]) : 0;
            int add = 0;
            switch (filter) {
            case 0: break;
            case 1: add = left; break;
            case 2: add = up; break;
            case 3: add = (left + up) / 2; break;
            case 4: {
                const int p = left + up - upLeft;
                const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                add = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                break;
            }
            default:
                refuse("an unknown predictor row");
            }
            current[k] = char((static_cast<unsigned char>(current[k]) + add) & 0xff);
        }
        out += current;
        previous = current;
    }
    return out;
}

}  // namespace

struct ObjectIndex::ObjectStream {
    std::string data;
    size_t first = 0;
    std::vector<std::pair<int, size_t>> objects;   // number and offset from first
    std::vector<size_t> ends;                      // by place: where the next object starts
    std::list<int>::iterator use;                  // its place in m_streamUse
};

ObjectIndex::ObjectIndex(QByteArrayView file) : m_file(file.data(), size_t(file.size()))
{
    m_decodedBudget = kDecodedBase + std::min(m_file.size(), kMaxDecodedBytes) * kDecodedPerFileByte;
    m_parseBudget = kParsedBase + std::min(m_file.size(), kMaxDecodedBytes) * kParsedPerFileByte;
    const size_t tail = m_file.size() > 4096 ? m_file.size() - 4096 : 0;
    const size_t keyword = m_file.rfind("startxref");
    if (keyword == std::string_view::npos || keyword < tail)
        refuse("no startxref at the end of the file");
    size_t pos = keyword + 9;
    const std::int64_t offset = readNumber(m_file, pos);
    if (offset < 0 || size_t(offset) >= m_file.size())
        refuse("startxref names no place in the file");
    m_lastSection = offset;
    readSections(offset);
    if (m_trailer.has("Encrypt"))
        refuse("the file is encrypted");
    const PdfValue& size = m_trailer.get("Size");
    if (size.kind() == PdfValue::Kind::Integer && size.integerValue() > m_size && size.integerValue() <= kMaxObjectNumber + 1)
        m_size = int(size.integerValue());
}

ObjectIndex::ObjectIndex(QByteArrayView file, Reconstruct) : m_file(file.data(), size_t(file.size()))
{
    m_decodedBudget = kDecodedBase + std::min(m_file.size(), kMaxDecodedBytes) * kDecodedPerFileByte;
    m_parseBudget = kParsedBase + std::min(m_file.size(), kMaxDecodedBytes) * kParsedPerFileByte;
    const auto regular = [this](size_t at) {
        return at < m_file.size() && !PdfValue::isSpace(m_file[at]) && !PdfValue::isDelimiter(m_file[at]);
    };
    // Digits ending just before end (at most max of them), read backwards; -1 when none.
    const auto digitsBefore = [this](size_t& end, size_t max) -> std::int64_t {
        size_t start = end;
        while (start > 0 && end - start < max && PdfValue::isDigit(m_file[start - 1]))
            --start;
        if (start == end)
            return -1;
        std::int64_t value = 0;
        for (size_t k = start; k < end; ++k)
            value = value * 10 + (m_file[k] - '0');
        end = start;
        return value;
    };
    const auto spacesBefore = [this](size_t& end) {
        const size_t before = end;
        while (end > 0 && PdfValue::isSpace(m_file[end - 1]))
            --end;
        return end < before;
    };
    std::vector<int> candidates;   // objects that may be object streams, in file order
    std::vector<std::pair<int, size_t>> xrefStreams;
    for (size_t at = m_file.find("obj"); at != std::string_view::npos; at = m_file.find("obj", at + 3)) {
        if (regular(at + 3))
            continue;
        size_t k = at;
        if (!spacesBefore(k))
            continue;
        const std::int64_t generation = digitsBefore(k, 5);
        if (generation < 0 || generation > 65535 || !spacesBefore(k))
            continue;
        const std::int64_t number = digitsBefore(k, 10);
        if (number <= 0 || number > kMaxObjectNumber || size_t(number) > m_file.size() || (k > 0 && regular(k - 1)))
            continue;
        if (size_t(number) >= m_entries.size())
            m_entries.resize(size_t(number) + 1);
        m_entries[size_t(number)] = Entry{1, std::uint16_t(generation), std::int64_t(k), 0};
        // What kind of stream it is stands in its dictionary, before its data.
        const std::string_view head = m_file.substr(at, 512);
        const size_t data = head.find("stream");
        if (head.substr(0, data).find("/ObjStm") != std::string_view::npos)
            candidates.push_back(int(number));
        if (head.substr(0, data).find("/XRef") != std::string_view::npos)
            xrefStreams.emplace_back(int(number), k);
    }
    m_size = int(m_entries.size());
    // The objects of object streams, where no object of that number stands on its own; a
    // later stream's in place of an earlier one's.
    std::vector<bool> onItsOwn(m_entries.size());
    for (size_t n = 0; n < m_entries.size(); ++n)
        onItsOwn[n] = m_entries[n].type == 1;
    for (const int number : candidates) {
        try {
            const ObjectStream& stream = objectStream(number);
            for (size_t k = 0; k < stream.objects.size(); ++k) {
                const int object = stream.objects[k].first;
                if (object > 0 && size_t(object) < m_entries.size() && !onItsOwn[size_t(object)])
                    m_entries[size_t(object)] = Entry{2, 0, number, int(k)};
            }
        } catch (const TooCostly&) {
            throw;
        } catch (const Unreadable&) {
            // A stream that cannot be read gives no objects.
        }
    }
    // The trailer: the last one of a table, else the last cross-reference stream's; a
    // few of each are tried, from the end.
    constexpr int kTrailersTried = 64;
    int tried = 0;
    for (size_t at = m_file.rfind("trailer"); at != std::string_view::npos && m_trailer.isNull() && tried++ < kTrailersTried;
         at = at > 0 ? m_file.rfind("trailer", at - 1) : std::string_view::npos) {
        size_t pos = at + 7;
        try {
            PdfValue trailer = PdfValue::parse(m_file, pos);
            if (trailer.isDictionary() && trailer.has("Root"))
                m_trailer = std::move(trailer);
        } catch (const PdfValue::SyntaxError&) {
        }
        if (at == 0)
            break;
    }
    tried = 0;
    for (auto stream = xrefStreams.rbegin();
         stream != xrefStreams.rend() && m_trailer.isNull() && tried++ < kTrailersTried; ++stream) {
        try {
            size_t pos = bodyStart(stream->first, std::int64_t(stream->second));
            PdfValue dictionary = PdfValue::parse(m_file, pos);
            if (dictionary.isDictionary() && dictionary.has("Root"))
                m_trailer = std::move(dictionary);
        } catch (const std::exception&) {
        }
    }
    if (m_trailer.isNull())
        refuse("no trailer to be found");
    if (m_trailer.has("Encrypt"))
        refuse("the file is encrypted");
}

ObjectIndex::~ObjectIndex() = default;

void ObjectIndex::set(int number, const Entry& entry)
{
    // No file holds more objects than it has bytes: a larger number is a damaged section.
    if (number < 0 || number > kMaxObjectNumber || size_t(number) > m_file.size())
        refuse("an object number past the limit");
    if (size_t(number) >= m_given.size())
        m_given.resize(size_t(number) + 1, false);
    if (m_given[size_t(number)])
        return;   // a newer section's entry stands
    m_given[size_t(number)] = true;
    if (size_t(number) >= m_entries.size())
        m_entries.resize(size_t(number) + 1);
    m_entries[size_t(number)] = entry;
    m_size = std::max(m_size, number + 1);
}

void ObjectIndex::readSections(std::int64_t offset)
{
    std::set<std::int64_t> read;
    bool newest = true;
    for (int sections = 0; offset >= 0; ++sections) {
        if (sections >= kMaxSections || !read.insert(offset).second)
            refuse("cross-reference sections that lead back into themselves");
        if (offset < 0 || size_t(offset) >= m_file.size())
            refuse("a cross-reference section outside the file");
        size_t pos = size_t(offset);
        PdfValue::skipSpace(m_file, pos);
        PdfValue trailer;
        if (startsWith(m_file, pos, "xref")) {
            const std::int64_t stream = readTable(pos + 4, trailer);
            // A hybrid file: the stream's entries stand behind the table's.
            if (stream >= 0) {
                PdfValue streamTrailer;
                readStreamSection(stream, streamTrailer);
            }
        } else {
            if (newest)
                m_lastSectionIsStream = true;
            readStreamSection(offset, trailer);
        }
        if (newest)
            m_trailer = trailer;
        newest = false;
        const PdfValue& prev = trailer.get("Prev");
        offset = prev.kind() == PdfValue::Kind::Integer ? prev.integerValue() : -1;
    }
}

std::int64_t ObjectIndex::readTable(size_t pos, PdfValue& trailer)
{
    for (;;) {
        PdfValue::skipSpace(m_file, pos);
        if (startsWith(m_file, pos, "trailer")) {
            pos += 7;
            try {
                trailer = PdfValue::parse(m_file, pos);
            } catch (const PdfValue::SyntaxError& e) {
                refuse(std::string("trailer: ") + e.what());
            }
            if (!trailer.isDictionary())
                refuse("a trailer that is no dictionary");
            const PdfValue& stream = trailer.get("XRefStm");
            return stream.kind() == PdfValue::Kind::Integer ? stream.integerValue() : -1;
        }
        const std::int64_t first = readNumber(m_file, pos);
        const std::int64_t count = readNumber(m_file, pos);
        if (first < 0 || count < 0 || first > kMaxObjectNumber || count > kMaxObjectNumber + 1 - first)
            refuse("a cross-reference table that cannot be read");
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t where = readNumber(m_file, pos);
            const std::int64_t generation = readNumber(m_file, pos);
            PdfValue::skipSpace(m_file, pos);
            if (where < 0 || generation < 0 || generation > 65535 || pos >= m_file.size() ||
                (m_file[pos] != 'n' && m_file[pos] != 'f'))
                refuse("a cross-reference entry that cannot be read");
            const bool used = m_file[pos++] == 'n' && where > 0;
            set(int(first + k), Entry{std::uint8_t(used ? 1 : 0), std::uint16_t(generation), where, 0});
        }
    }
}

void ObjectIndex::readStreamSection(std::int64_t offset, PdfValue& trailer)
{
    size_t pos = size_t(offset);
    const std::int64_t number = readNumber(m_file, pos);
    if (number < 0)
        refuse("a cross-reference section that is neither a table nor a stream");
    const Located stream = objectAt(int(number), offset, true);
    const PdfValue& dict = stream.value;
    if (!stream.stream || !dict.get("Type").isName("XRef"))
        refuse("a cross-reference section that is neither a table nor a stream");
    const std::string data = decodedData(stream);
    const PdfValue& w = dict.get("W");
    if (!w.isArray() || w.items().size() != 3)
        refuse("a cross-reference stream without /W");
    int widths[3];
    for (int k = 0; k < 3; ++k) {
        const PdfValue& item = w.items()[size_t(k)];
        if (item.kind() != PdfValue::Kind::Integer || item.integerValue() < 0 || item.integerValue() > 8)
            refuse("a cross-reference stream with unreadable /W");
        widths[k] = int(item.integerValue());
    }
    const size_t entryBytes = size_t(widths[0] + widths[1] + widths[2]);
    if (entryBytes == 0)
        refuse("a cross-reference stream with empty entries");
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    const PdfValue& index = dict.get("Index");
    if (index.isArray()) {
        for (size_t k = 0; k + 1 < index.items().size(); k += 2)
            runs.emplace_back(index.items()[k].integerValue(), index.items()[k + 1].integerValue());
    } else {
        runs.emplace_back(0, dict.get("Size").integerValue());
    }
    size_t at = 0;
    // A field wider than any offset or number of a real file may hold more than an
    // int64_t: such a value is taken as the largest, which no entry can use.
    const auto field = [&](int width, std::int64_t fallback) {
        if (width == 0)
            return fallback;
        std::uint64_t value = 0;
        for (int b = 0; b < width; ++b)
            value = (value << 8) | static_cast<unsigned char>(data[at++]);
        return std::int64_t(std::min<std::uint64_t>(value, INT64_MAX));
    };
    for (const auto& [first, count] : runs) {
        if (first < 0 || count < 0 || first > kMaxObjectNumber || count > kMaxObjectNumber + 1 - first)
            refuse("a cross-reference stream with an unreadable /Index");
        for (std::int64_t k = 0; k < count; ++k) {
            if (at + entryBytes > data.size())
                refuse("a cross-reference stream shorter than its entries");
            const std::int64_t type = field(widths[0], 1);
            const std::int64_t second = field(widths[1], 0);
            const std::int64_t third = field(widths[2], 0);
            Entry entry;
            if (type == 1 && second > 0) {
                entry = Entry{1, std::uint16_t(std::min<std::int64_t>(third, 65535)), second, 0};
            } else if (type == 2) {
                entry = Entry{2, 0, second, int(std::min<std::int64_t>(third, INT32_MAX))};
            }
            set(int(first + k), entry);
        }
    }
    trailer = dict;
}

size_t ObjectIndex::bodyStart(int number, std::int64_t offset) const
{
    if (offset < 0 || size_t(offset) >= m_file.size())
        refuse("object " + std::to_string(number) + " placed outside the file");
    size_t pos = size_t(offset);
    const std::int64_t found = readNumber(m_file, pos);
    const std::int64_t generation = readNumber(m_file, pos);
    PdfValue::skipSpace(m_file, pos);
    if (found != number || generation < 0 || !startsWith(m_file, pos, "obj"))
        refuse("object " + std::to_string(number) + " is not where the file places it");
    pos += 3;
    return pos;
}

ObjectIndex::Located ObjectIndex::objectAt(int number, std::int64_t offset, bool withData, bool topLevel)
{
    size_t pos = bodyStart(number, offset);
    Located located;
    located.value = parseObject(number, m_file, pos, topLevel);
    located.end = pos;
    if (!located.value.isDictionary())
        return located;
    PdfValue::skipSpace(m_file, pos);
    if (!startsWith(m_file, pos, "stream"))
        return located;
    located.stream = true;
    if (!withData)
        return located;
    pos += 6;
    if (startsWith(m_file, pos, "\r\n"))
        pos += 2;
    else if (pos < m_file.size() && (m_file[pos] == '\n' || m_file[pos] == '\r'))
        ++pos;
    const PdfValue length = resolve(located.value.get("Length"));
    if (length.kind() != PdfValue::Kind::Integer || length.integerValue() < 0 ||
        size_t(length.integerValue()) > m_file.size() - pos)
        refuse("stream " + std::to_string(number) + " with an unreadable /Length");
    located.dataStart = pos;
    located.dataLength = size_t(length.integerValue());
    size_t end = pos + located.dataLength;
    PdfValue::skipSpace(m_file, end);
    if (!startsWith(m_file, end, "endstream"))
        refuse("stream " + std::to_string(number) + " does not end where its /Length says");
    return located;
}

std::string ObjectIndex::decodedData(const Located& stream)
{
    std::string data(m_file.substr(stream.dataStart, stream.dataLength));
    const PdfValue filter = resolve(stream.value.get("Filter"));
    PdfValue parms = resolve(stream.value.get("DecodeParms"));
    if (filter.isNull())
        return data;
    const bool flate = filter.isName("FlateDecode") ||
                       (filter.isArray() && filter.items().size() == 1 && filter.items()[0].isName("FlateDecode"));
    if (!flate)
        refuse("a stream filter other than Flate");
    if (parms.isArray())
        parms = parms.items().empty() ? PdfValue() : resolve(parms.items()[0]);
    data = inflate(data, std::min(kMaxDecodedBytes, m_decodedBudget));
    m_decodedBudget -= data.size();
    const std::int64_t predictor = parms.isDictionary() ? parms.get("Predictor").integerValue() : 1;
    if (predictor <= 1)
        return data;
    if (predictor < 10)
        refuse("a TIFF predictor");
    const PdfValue& colors = parms.get("Colors");
    const PdfValue& bits = parms.get("BitsPerComponent");
    if ((!colors.isNull() && colors.integerValue() != 1) || (!bits.isNull() && bits.integerValue() != 8))
        refuse("a predictor over samples other than bytes");
    const PdfValue& columns = parms.get("Columns");
    return unpredict(data, columns.isNull() ? 1 : int(std::min<std::int64_t>(columns.integerValue(), 1 << 20)));
}

ObjectIndex::ObjectStream& ObjectIndex::objectStream(int number)
{
    auto found = m_objectStreams.find(number);
    if (found != m_objectStreams.end()) {
        m_streamUse.splice(m_streamUse.end(), m_streamUse, found->second->use);
        return *found->second;
    }
    if (number < 0 || size_t(number) >= m_entries.size() || m_entries[size_t(number)].type != 1)
        refuse("object stream " + std::to_string(number) + " is not in the file");
    // A stream whose /Length, /Filter or /N is an object inside itself (or inside a stream
    // that needs this one) cannot be read: its reading would start again for ever.
    if (!m_opening.insert(number).second)
        refuse("object stream " + std::to_string(number) + " needs itself to be read");
    struct Opened {
        std::set<int>& opening;
        int number;
        ~Opened() { opening.erase(number); }
    } opened{m_opening, number};
    const Located located = objectAt(number, m_entries[size_t(number)].where, true);
    if (!located.stream || !located.value.get("Type").isName("ObjStm"))
        refuse("object " + std::to_string(number) + " is no object stream");
    auto made = std::make_unique<ObjectStream>();
    made->data = decodedData(located);
    const PdfValue count = resolve(located.value.get("N"));
    const PdfValue first = resolve(located.value.get("First"));
    if (count.kind() != PdfValue::Kind::Integer || first.kind() != PdfValue::Kind::Integer ||
        count.integerValue() < 0 || first.integerValue() < 0 || size_t(first.integerValue()) > made->data.size() ||
        size_t(count.integerValue()) > made->data.size())
        refuse("object stream " + std::to_string(number) + " with unreadable /N or /First");
    made->first = size_t(first.integerValue());
    std::string_view header(made->data.data(), made->first);
    size_t pos = 0;
    for (std::int64_t k = 0; k < count.integerValue(); ++k) {
        const std::int64_t object = readNumber(header, pos);
        const std::int64_t offset = readNumber(header, pos);
        if (object < 0 || offset < 0 || size_t(offset) > made->data.size() - made->first)
            refuse("object stream " + std::to_string(number) + " with an unreadable header");
        made->objects.emplace_back(int(object), size_t(offset));
    }
    std::vector<size_t> starts;
    starts.reserve(made->objects.size());
    for (const auto& [object, offset] : made->objects)
        starts.push_back(offset);
    std::sort(starts.begin(), starts.end());
    made->ends.reserve(made->objects.size());
    for (const auto& [object, offset] : made->objects) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
        made->ends.push_back(made->first + (next == starts.end() ? made->data.size() - made->first : *next));
    }
    // Streams read longest ago give way, so that what is held stays bounded however many
    // streams the file has.
    m_heldStreamBytes += made->data.size();
    while (m_heldStreamBytes > kHeldStreamBytes && !m_streamUse.empty()) {
        const auto oldest = m_objectStreams.find(m_streamUse.front());
        m_heldStreamBytes -= oldest->second->data.size();
        m_objectStreams.erase(oldest);
        m_streamUse.pop_front();
    }
    made->use = m_streamUse.insert(m_streamUse.end(), number);
    return *m_objectStreams.emplace(number, std::move(made)).first->second;
}

PdfValue ObjectIndex::object(int number)
{
    bool stream = false;
    return object(number, &stream);
}

PdfValue ObjectIndex::object(int number, bool* isStream, bool topLevel)
{
    *isStream = false;
    if (number < 0 || size_t(number) >= m_entries.size())
        return {};
    const Entry entry = m_entries[size_t(number)];
    if (entry.type != 1 && entry.type != 2)
        return {};
    if (!topLevel) {
        const auto kept = m_kept.find(number);
        if (kept != m_kept.end()) {
            *isStream = kept->second.second;
            return kept->second.first;
        }
    }
    if (entry.type == 1) {
        const size_t start = size_t(entry.where);
        Located located = objectAt(number, entry.where, false, topLevel);
        *isStream = located.stream;
        if (!topLevel)
            keep(number, located.value, located.stream, located.end - start);
        return std::move(located.value);
    }
    ObjectStream& stream = streamHolding(number, entry);
    size_t pos = stream.first + stream.objects[size_t(entry.index)].second;
    const size_t start = pos;
    PdfValue value = parseObject(number, stream.data, pos, topLevel);
    if (!topLevel)
        keep(number, value, false, pos - start);
    return value;
}

void ObjectIndex::keep(int number, const PdfValue& value, bool stream, size_t text)
{
    if (text < kKeptObjectText)
        return;
    if (m_keptText + text > kKeptObjectsText) {
        m_kept.clear();
        m_keptText = 0;
    }
    m_keptText += text;
    m_kept.emplace(number, std::make_pair(value, stream));
}

PdfValue ObjectIndex::parseObject(int number, std::string_view bytes, size_t& pos, bool topLevel)
{
    // An object refused once is refused again at once: links that share it do not read it
    // again each.
    const auto refused = m_refused.find(number);
    if (refused != m_refused.end()) {
        if (refused->second.second)
            refuseCost(refused->second.first);
        refuse(refused->second.first);
    }
    const size_t start = pos;
    const std::string_view bounded = bytes.substr(0, std::min(bytes.size(), pos + kMaxObjectText));
    PdfValue value;
    try {
        value = topLevel ? PdfValue::parseTopLevel(bounded, pos) : PdfValue::parse(bounded, pos);
    } catch (const PdfValue::SyntaxError& e) {
        const bool cut = bounded.size() < bytes.size();
        const std::string why = "object " + std::to_string(number) + (cut ? " is longer than an object may be" : std::string(": ") + e.what());
        m_refused.emplace(number, std::make_pair(why, cut));
        if (cut) {
            m_parseBudget -= std::min(m_parseBudget, kMaxObjectText);
            refuseCost(why);
        }
        refuse(why);
    }
    if (pos - start > m_parseBudget)
        refuseCost("the file's objects take more reading than its size allows");
    m_parseBudget -= pos - start;
    return value;
}

ObjectIndex::ObjectStream& ObjectIndex::streamHolding(int number, const Entry& entry)
{
    if (entry.where == number)
        refuse("object stream " + std::to_string(number) + " inside itself");
    ObjectStream& stream = objectStream(int(entry.where));
    if (entry.index < 0 || size_t(entry.index) >= stream.objects.size() ||
        stream.objects[size_t(entry.index)].first != number)
        refuse("object " + std::to_string(number) + " is not where its object stream places it");
    return stream;
}

std::string_view ObjectIndex::text(int number)
{
    if (number < 0 || size_t(number) >= m_entries.size())
        return {};
    const Entry entry = m_entries[size_t(number)];
    if (entry.type == 1) {
        const size_t pos = bodyStart(number, entry.where);
        const size_t end = std::min(m_file.find("endobj", pos), m_file.size());
        return m_file.substr(pos, end - pos);
    }
    if (entry.type != 2)
        return {};
    ObjectStream& stream = streamHolding(number, entry);
    const size_t start = stream.first + stream.objects[size_t(entry.index)].second;
    return std::string_view(stream.data).substr(start, stream.ends[size_t(entry.index)] - start);
}

std::string_view ObjectIndex::streamData(int number)
{
    // Streams stand at offsets of their own: an object stream holds none.
    const std::int64_t at = offset(number);
    if (at < 0)
        refuse("object " + std::to_string(number) + " is no stream of the file");
    const Located located = objectAt(number, at, true);
    if (!located.stream)
        refuse("object " + std::to_string(number) + " is no stream");
    return m_file.substr(located.dataStart, located.dataLength);
}

std::int64_t ObjectIndex::offset(int number) const
{
    if (number < 0 || size_t(number) >= m_entries.size() || m_entries[size_t(number)].type != 1)
        return -1;
    return m_entries[size_t(number)].where;
}

int ObjectIndex::highestNumber() const
{
    for (size_t k = m_entries.size(); k > 0; --k)
        if (m_entries[k - 1].type != 0)
            return int(k - 1);
    return -1;
}

int ObjectIndex::generation(int number) const
{
    if (number < 0 || size_t(number) >= m_entries.size() || m_entries[size_t(number)].type != 1)
        return 0;
    return m_entries[size_t(number)].generation;
}

PdfValue ObjectIndex::resolve(const PdfValue& value)
{
    PdfValue current = value;
    for (int step = 0; current.isReference(); ++step) {
        if (step >= kMaxResolveSteps)
            return {};
        const int number = current.objectNumber();
        if (number < 0 || size_t(number) >= m_entries.size())
            return {};
        const Entry& entry = m_entries[size_t(number)];
        const int generation = entry.type == 2 ? 0 : entry.generation;
        if (entry.type == 0 || current.generation() != generation)
            return {};
        current = object(number);
    }
    return current;
}
