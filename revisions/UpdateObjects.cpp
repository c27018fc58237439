/*
 * Gathers what an update changes, adds or frees in a map by object number, each entry held as a
 * parsed value or as text, until take() writes them all out and empties the map. Edits go through
 * hold(), which reads the file at the first change and the held entry after that. dropped() counts
 * the references that went away, and freeUnnamed() sets those counts against the names found in
 * the file's bytes. It has to run before take(), because it tells by the map which objects the
 * update writes itself.
 */
#include "UpdateObjects.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

UpdateObjects::UpdateObjects(ObjectIndex& file) : m_file(file), m_next(file.size()) {}

PdfValue UpdateObjects::read(const PdfValue& value)
{
    if (!value.isReference())
        return value;
    const auto held = m_objects.find(value.objectNumber());
    if (held == m_objects.end())
        return m_file.resolve(value);
    // A reference of another generation than the held object's does not name it, and gets an empty
    // value.
    if (held->second.generation != value.generation())
        return {};
    if (held->second.value && !held->second.topLevel)
        return *held->second.value;
    // An object held by its top level is written out and parsed whole, so that the caller never
    // meets dictionary values left as text. Each such read parses again.
    const QByteArray text = held->second.value ? held->second.value->written() : held->second.text;
    size_t pos = 0;
    return PdfValue::parse(std::string_view(text.constData(), size_t(text.size())), pos);
}

// Gives the entry with a value at least as deep as asked for: one held whole also serves a
// top-level edit. The reference outlasts later additions, since std::map does not move its
// entries, but settle(), put(), free() and take() reset the value behind it.
UpdateObjects::Held& UpdateObjects::hold(int number, bool topLevel)
{
    auto held = m_objects.find(number);
    if (held == m_objects.end()) {
        bool stream = false;
        Held made;
        made.generation = m_file.generation(number);
        made.value = m_file.object(number, &stream, topLevel);
        made.topLevel = topLevel;
        // Thrown before the entry goes into the map, so a refused stream leaves the update as it
        // was.
        if (stream)
            throw ObjectIndex::Unreadable("stream " + std::to_string(number) + " changed as a value");
        return m_objects.emplace(number, std::move(made)).first->second;
    }
    Held& existing = held->second;
    // Held as text, or as less than asked for: read again from what it holds now.
    if (!existing.value || (existing.topLevel && !topLevel)) {
        const QByteArray text = existing.value ? existing.value->written() : existing.text;
        const std::string_view view(text.constData(), size_t(text.size()));
        size_t pos = 0;
        PdfValue parsed = topLevel ? PdfValue::parseTopLevel(view, pos) : PdfValue::parse(view, pos);
        PdfValue::skipSpace(view, pos);
        // Only the parsed value would be written back, so anything after it, such as a stream's
        // data after its dictionary, would be lost. Trailing blanks do not count.
        if (pos < view.size())
            throw ObjectIndex::Unreadable("object " + std::to_string(number) + " changed as a value holds more");
        existing.value = std::move(parsed);
        existing.topLevel = topLevel;
        existing.text.clear();
    }
    return existing;
}

PdfValue& UpdateObjects::edit(int number)
{
    return *hold(number, false).value;
}

PdfValue& UpdateObjects::edit(int number, const PdfValue& value, bool topLevel)
{
    // The caller's value is used only when the number is new here. Otherwise it is the file's
    // older state and would undo earlier changes.
    const auto [held, made] = m_objects.try_emplace(number);
    if (!made)
        return topLevel ? editTopLevel(number) : edit(number);
    held->second.generation = m_file.generation(number);
    held->second.value = value;
    held->second.topLevel = topLevel;
    return *held->second.value;
}

PdfValue& UpdateObjects::editTopLevel(int number)
{
    return *hold(number, true).value;
}

PdfValue UpdateObjects::add(PdfValue value)
{
    const int number = m_next++;
    Held made;
    made.value = std::move(value);
    m_objects.emplace(number, std::move(made));
    return PdfValue::reference(number, 0);
}

void UpdateObjects::put(const incrementalupdate::WrittenObject& object)
{
    Held& held = m_objects[object.number];
    held.generation = object.generation;
    held.value.reset();
    held.topLevel = false;
    held.text = object.body;
    // Keeps add() clear of numbers given out elsewhere: after object 120 is put, the next new one
    // is 121 or higher.
    m_next = std::max(m_next, object.number + 1);
}

void UpdateObjects::settle(int number)
{
    const auto held = m_objects.find(number);
    if (held == m_objects.end() || !held->second.value)
        return;
    held->second.text = held->second.value->written();
    held->second.value.reset();
    held->second.topLevel = false;
}

void UpdateObjects::dropped(const PdfValue& value)
{
    // A stack of values in place of recursion, so deep nesting costs no call depth. A reference
    // counts as often as it occurs, but is not followed: what the named object itself names is
    // dropped only once freeUnnamed() frees it.
    std::vector<PdfValue> values{value};
    while (!values.empty()) {
        PdfValue item = values.back().parsed();
        values.pop_back();
        // Numbers from the file's size on are the update's own new objects, which the file's bytes
        // do not hold.
        if (item.isReference() && item.objectNumber() < m_file.size())
            ++m_dropped[item.objectNumber()];
        for (const PdfValue& child : item.items())
            values.push_back(child);
    }
}

void UpdateObjects::free(int number)
{
    Held& held = m_objects[number];
    held.generation = m_file.generation(number);
    held.value.reset();
    held.text.clear();
    held.topLevel = false;
    held.freed = true;
}

namespace {

// How many times the bytes name each object numbered below size ("n g R"), by number.
std::vector<int> namesIn(QByteArrayView bytes, int size)
{
    std::vector<int> counts(size_t(std::max(size, 0)), 0);
    const char* data = bytes.data();
    const qsizetype length = bytes.size();
    // Reads backwards from each "R": for "12 0 R" it finds the generation 0 first, then the number
    // 12.
    for (qsizetype at = bytes.indexOf('R'); at >= 0; at = bytes.indexOf('R', at + 1)) {
        // "R" ends a word: a blank or a delimiter (or the end) after it.
        if (at + 1 < length && !PdfValue::isSpace(data[at + 1]) && !PdfValue::isDelimiter(data[at + 1]))
            continue;
        qsizetype k = at - 1;
        const auto skipBlanks = [&] {
            const qsizetype before = k;
            while (k >= 0 && PdfValue::isSpace(data[k]))
                --k;
            return k < before;
        };
        const auto digitsBack = [&](long long* value) {
            const qsizetype end = k;
            while (k >= 0 && PdfValue::isDigit(data[k]) && end - k < 10)
                --k;
            // Ten digits are taken at most, and an eleventh refuses the number, which keeps the
            // sum well inside a long long. A sign or point in front refuses it too: "3.12 0 R"
            // does not name object 12.
            if (k == end || (k >= 0 && (PdfValue::isDigit(data[k]) || data[k] == '.' || data[k] == '-' || data[k] == '+')))
                return false;
            *value = 0;
            for (qsizetype d = k + 1; d <= end; ++d)
                *value = *value * 10 + (data[d] - '0');
            return true;
        };
        long long generation = 0;
        long long number = 0;
        // The order matters, as each step moves k further back. skipBlanks() fails when it finds
        // no blank, so "120 R" is not taken for a reference.
        if (!skipBlanks() || !digitsBack(&generation) || !skipBlanks() || !digitsBack(&number))
            continue;
        if (number < size)
            ++counts[size_t(number)];
    }
    return counts;
}

}  // namespace

void UpdateObjects::freeUnnamed(QByteArrayView file)
{
    if (m_dropped.empty())
        return;
    // The file's names are counted once; each object freed then names what it named once
    // less, and what that leaves named by nothing goes in turn: one pass over the bytes
    // however long the chain of dropped objects (an action's /Next after /Next).
    const std::vector<int> named = namesIn(file, m_file.size());
    std::map<int, int> drops;
    std::vector<int> pending;
    // Adds the new drops to the totals and queues their numbers again, so an object kept earlier
    // gets another look. Say the file names object 9 twice and one name was dropped: 2 > 1 keeps
    // it. When a freed object that also named it goes, 2 > 2 fails and it is freed.
    const auto takeDropped = [&] {
        for (const auto& [number, count] : m_dropped) {
            drops[number] += count;
            pending.push_back(number);
        }
        m_dropped.clear();
    };
    takeDropped();
    while (!pending.empty()) {
        const int number = pending.back();
        pending.pop_back();
        const int names = number >= 0 && size_t(number) < named.size() ? named[size_t(number)] : 0;
        // Named by the file no more often than the update dropped, and not one the
        // update writes anew: nothing names it now.
        if (m_objects.count(number) > 0 || names > drops[number] || m_file.offset(number) < 0)
            continue;
        bool stream = false;
        const PdfValue value = m_file.object(number, &stream);
        // Puts the object in m_objects, so a second entry for it in pending is passed over and the
        // loop comes to an end.
        free(number);
        dropped(value);
        takeDropped();
    }
}

std::vector<incrementalupdate::WrittenObject> UpdateObjects::take()
{
    std::vector<incrementalupdate::WrittenObject> objects(m_objects.size());
    std::vector<Held*> held;
    held.reserve(m_objects.size());
    // The map's order gives objects[k] and held[k] the same object. Each thread then touches only
    // the indexes of its share, and no lock is needed.
    for (auto& [number, object] : m_objects) {
        objects[held.size()].number = number;
        held.push_back(&object);
    }
    // Each object is written by itself: thousands (a merge's widgets, a manual's links) are
    // written on a few threads, each its share of them.
    const auto writeShare = [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            Held& object = *held[k];
            objects[k].generation = object.generation;
            objects[k].body = object.value ? object.value->written() : std::move(object.text);
            objects[k].freed = object.freed;
            object.value.reset();   // let go here, beside the others, not all at the end
        }
    };
    const unsigned threads = held.size() < kWrittenApart ? 1 : std::min(kWritingThreads, std::thread::hardware_concurrency());
    // Rounded up, so that the shares cover everything: 2001 objects on 4 threads make shares of
    // 501, the last one 498. hardware_concurrency() may return 0, which counts as one thread here.
    const size_t share = (held.size() + std::max(threads, 1u) - 1) / std::max(threads, 1u);
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> failures(threads > 1 ? threads : 1);
    size_t started = 1;
    try {
        for (; started < threads; ++started) {
            const size_t first = started * share;
            // first and started are copied because the loop moves on while the worker runs.
            workers.emplace_back([&, first, started] {
                try {
                    writeShare(first, std::min(first + share, held.size()));
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // kept for rethrowing after the joins.
                    failures[started] = std::current_exception();
                }
            });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: this one writes what they would have.
    }
    writeShare(0, std::min(share, held.size()));
    // Covers the shares no worker was started for. With 2500 objects in shares of 625, and only
    // one worker started, started is 2 and this writes 1250 to 2499. When all were started the
    // range is empty.
    writeShare(std::min(started * share, held.size()), held.size());
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    m_objects.clear();
    return objects;
}
