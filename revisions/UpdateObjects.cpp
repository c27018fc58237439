#include "UpdateObjects.h"

#include <algorithm>

UpdateObjects::UpdateObjects(ObjectIndex& file) : m_file(file), m_next(file.size()) {}

PdfValue UpdateObjects::read(const PdfValue& value)
{
    if (!value.isReference())
        return value;
    const auto held = m_objects.find(value.objectNumber());
    if (held == m_objects.end())
        return m_file.resolve(value);
    if (held->second.generation != value.generation())
        return {};
    if (held->second.value && !held->second.topLevel)
        return *held->second.value;
    const QByteArray text = held->second.value ? held->second.value->written() : held->second.text;
    size_t pos = 0;
    return PdfValue::parse(std::string_view(text.constData(), size_t(text.size())), pos);
}

UpdateObjects::Held& UpdateObjects::hold(int number, bool topLevel)
{
    auto held = m_objects.find(number);
    if (held == m_objects.end()) {
        bool stream = false;
        Held made;
        made.generation = m_file.generation(number);
        made.value = m_file.object(number, &stream, topLevel);
        made.topLevel = topLevel;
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

std::vector<incrementalupdate::WrittenObject> UpdateObjects::take()
{
    std::vector<incrementalupdate::WrittenObject> objects;
    objects.reserve(m_objects.size());
    for (auto& [number, held] : m_objects)
        objects.push_back({number, held.generation, held.value ? held.value->written() : std::move(held.text)});
    m_objects.clear();
    return objects;
}
