#include "annotations.h"

#include "interpreter.h"
#include "render_budget.h"
#include "resources.h"
#include "xref.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::annotations {

namespace {

// Annotation flags (/F) that keep an annotation off the screen.
constexpr std::int64_t kHiddenFlag = 1 << 1;
constexpr std::int64_t kNoViewFlag = 1 << 5;
// Kept upright however the page turns, which the engine does not do.
constexpr std::int64_t kNoRotateFlag = 1 << 4;

bool every_annotation_key(std::string_view)
{
    return true;
}

// The value, a reference read without decoding any stream: annotations, their appearance
// dictionaries and the form dictionary are plain dictionaries.
std::optional<PdfObject> peek(const PdfObject& value, const XrefTable& xref, ByteView file)
{
    if (const ObjRef* ref = value.as_reference())
        return xref.resolve_keys(file, ref->number, every_annotation_key);
    return value.clone();
}

std::optional<std::array<double, 4>> rect_of(const PdfDict& annotation, const XrefTable& xref, ByteView file)
{
    const PdfObject* value = annotation.get("Rect");
    const std::optional<PdfObject> rect = value ? peek(*value, xref, file) : std::nullopt;
    const PdfObject::Array* items = rect ? rect->as_array() : nullptr;
    if (!items || items->size() != 4)
        return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> v = (*items)[i].as_number();
        if (!v || !std::isfinite(*v))
            return std::nullopt;
        out[i] = *v;
    }
    return out;
}

// Where the normal appearance is, as other readers choose it: /N itself when it is a
// stream, else the entry of /N that /AS names. Unnamed: /N holds states and /AS names none,
// where readers differ.
struct Appearance {
    std::optional<PdfObject> stream;  // a reference, or absent: nothing to draw
    bool unnamed = false;
};

Appearance appearance_of(const PdfDict& annotation, const XrefTable& xref, ByteView file)
{
    Appearance out;
    const PdfObject* apValue = annotation.get("AP");
    const std::optional<PdfObject> ap = apValue ? peek(*apValue, xref, file) : std::nullopt;
    const PdfObject* normal = ap ? ap->get("N") : nullptr;
    if (!normal)
        return out;
    const std::optional<PdfObject> peeked = peek(*normal, xref, file);
    if (!peeked)
        return out;
    if (peeked->as_stream()) {
        out.stream = normal->clone();
        return out;
    }
    const PdfDict* states = peeked->as_dict();
    if (!states)
        return out;
    const PdfObject* state = annotation.get("AS");
    const std::string* name = state ? state->as_name() : nullptr;
    if (!name) {
        out.unnamed = !states->empty();
        return out;
    }
    // A state the appearances do not hold (a check box's Off without its own look) draws
    // nothing in every reader.
    if (const PdfObject* chosen = states->get(*name); chosen && chosen->as_reference())
        out.stream = chosen->clone();
    return out;
}

bool needs_appearances(const PdfDict& catalog, const XrefTable& xref, ByteView file)
{
    const PdfObject* value = catalog.get("AcroForm");
    const std::optional<PdfObject> form = value ? peek(*value, xref, file) : std::nullopt;
    const PdfObject* need = form ? form->get("NeedAppearances") : nullptr;
    return need && need->as_bool() && *need->as_bool();
}

// One annotation to draw: its appearance's name in the map the appearances are read from.
struct Pending {
    std::string name;
    std::array<double, 4> rect{};
    std::optional<PdfObject> oc;
};

}  // namespace

bool listed(const PdfDict& page)
{
    return page.get("Annots") != nullptr;
}

void draw(Interpreter& interpreter, const PdfDict& page, const PdfDict& catalog, const XrefTable& xref,
          ByteView file, FontRegistry& fonts, RenderBudget& budget)
{
    if (!listed(page))
        return;
    interpreter.close_page_clip();
    const std::optional<PdfObject> annots = peek(*page.get("Annots"), xref, file);
    const PdfObject::Array* list = annots ? annots->as_array() : nullptr;
    if (!list)
        return;
    const auto note = [&] { budget.mark_incomplete(RenderBudget::Unsupported); };
    const bool regenerated = needs_appearances(catalog, xref, file);

    PdfDict streams;
    std::vector<Pending> pending;
    for (const PdfObject& item : *list) {
        if (!budget.charge(RenderBudget::Kind::Operators, kAnnotationWork))
            break;
        const std::optional<PdfObject> object = peek(item, xref, file);
        const PdfDict* annotation = object ? object->as_dict() : nullptr;
        if (!annotation)
            continue;
        const PdfObject* subtype = annotation->get("Subtype");
        if (subtype && subtype->is_name("Popup"))
            continue;
        const PdfObject* flagValue = annotation->get("F");
        const std::int64_t flags = flagValue && flagValue->as_integer() ? *flagValue->as_integer() : 0;
        if (flags & (kHiddenFlag | kNoViewFlag))
            continue;
        // Fields whose form asks for new appearances are drawn from their values by other
        // readers, not from the appearances the file holds.
        if (regenerated && subtype && subtype->is_name("Widget")) {
            note();
            continue;
        }
        if (flags & kNoRotateFlag)
            note();
        const Appearance appearance = appearance_of(*annotation, xref, file);
        if (!appearance.stream) {
            // Other readers make an appearance of their own for most kinds that come
            // without one (a note's icon, a square's border); a link without one shows
            // nothing anywhere.
            if (appearance.unnamed || !(subtype && subtype->is_name("Link")))
                note();
            continue;
        }
        const std::optional<std::array<double, 4>> rect = rect_of(*annotation, xref, file);
        if (!rect) {
            note();
            continue;
        }
        Pending next{"A" + std::to_string(pending.size()), *rect, std::nullopt};
        if (const PdfObject* oc = annotation->get("OC"))
            next.oc = oc->clone();
        streams.set(next.name, appearance.stream->clone());
        pending.push_back(std::move(next));
    }
    if (pending.empty())
        return;

    // The appearances are read as a form's resources are: each stream decoded when it is
    // drawn, once however many annotations share it, and charged to the page's budget.
    PdfDict sections;
    sections.set("XObject", PdfObject::dict(std::move(streams)));
    const PdfObject value = PdfObject::dict(std::move(sections));
    Resources appearances = Resources::on_demand(&value, xref, file, fonts, budget);
    appearances.set_catalog(&catalog);
    for (const Pending& annotation : pending) {
        if (annotation.oc) {
            const Resources::Visibility visibility = appearances.optional_content(*annotation.oc);
            if (visibility == Resources::Visibility::Off)
                continue;
            if (visibility == Resources::Visibility::Unread)
                note();
        }
        const XObjectEntry* entry = appearances.xobject(annotation.name);
        const auto* form = entry ? std::get_if<XObjectEntry::Form>(&entry->value()) : nullptr;
        // An appearance that is no form XObject (a stream without /Subtype /Form, which
        // other readers draw all the same) is left out.
        if (!form || !interpreter.draw_appearance(*form, annotation.rect))
            note();
    }
}

}  // namespace quarnel::annotations
