// Page text and form fields, behind the C interface's functions in lib.cpp.
#include "interpreter.h"
#include "numeric.h"
#include "quarnel_doc.h"
#include "render_driver.h"
#include "render_budget.h"
#include "resources.h"
#include "text_order.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quarnel::lib {

namespace {

// Copies min(capacity − 1, text length) bytes and a zero byte, when there is a buffer;
// answers the bytes copied, or the whole length without a buffer.
std::uint32_t copy_out(std::string_view text, char* dst, std::uint32_t capacity)
{
    const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    if (!dst || capacity == 0)
        return length;
    const std::uint32_t n = std::min(capacity - 1, length);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
    return n;
}

FieldKind kind_of(const std::string& ft)
{
    if (ft == "Btn")
        return 1;
    if (ft == "Ch")
        return 2;
    if (ft == "Sig")
        return 3;
    return 0;
}

std::string field_name(const PdfObject* t)
{
    if (!t)
        return {};
    if (const Bytes* bytes = t->as_string())
        return text::is_valid_utf8(*bytes) ? std::string(as_text(*bytes)) : std::string();
    if (const std::string* name = t->as_name())
        return *name;
    return {};
}

// The page's text runs; absent for a bad page or a broken font-cache lock. Only loading
// fonts into the document's cache takes the lock: the content is interpreted without it,
// for text alone (no image is decoded), within a budget of its own. incomplete, when
// given, tells that the budget ran out or the page holds what the engine leaves out.
std::optional<std::string> page_text_once(QuarnelDoc& doc, std::uint32_t page, bool plain, bool* incomplete,
                                          bool& gateRefused)
{
    if (page >= doc.document.pages().size())
        return std::nullopt;
    const PageInfo& info = doc.document.pages()[page];
    if (doc.font_cache_lock.broken())
        return std::nullopt;
    // A page's dictionary is read from the file on its first use: not under the lock.
    const PdfObject* pageResources = info.resources();
    const auto budget = std::make_shared<RenderBudget>(BudgetLimits{}, doc.memory_gate);
    // Whatever the page decodes on this thread is charged before it is made.
    BudgetDecodeGate decodeGate(*budget);
    const xref::ScopedDecodeGate decoding(&decodeGate);
    LockedFontRegistry fonts(doc);
    Interpreter interpreter(info.width, info.height);
    interpreter.set_text_only(true);
    interpreter.set_render_budget(budget);
    Resources resources =
        Resources::on_demand(pageResources, doc.document.xref(), doc.document.file(), fonts, *budget, false);
    resources.set_catalog(&doc.document.catalog());
    interpreter.set_resources(std::move(resources));
    // The document never changes, so its content bytes outlive the interpreter as they are.
    if (const ByteView content = page_content(info, *budget); !content.empty())
        interpreter.run(content);
    if (incomplete)
        *incomplete = budget->incomplete();
    gateRefused = budget->incomplete() && budget->gate_refused();
    return plain ? plain_text(interpreter.text_runs()) : text_order::order_text(interpreter.text_runs());
}

// As page_text_once, in a turn of the document's renders: an extraction the memory gate
// cut short because its siblings held the memory runs once more alone.
std::optional<std::string> page_text(QuarnelDoc& doc, std::uint32_t page, bool plain, bool* incomplete = nullptr)
{
    return doc.render_turns.run([&](bool& retry) {
        bool gateRefused = false;
        std::optional<std::string> text = page_text_once(doc, page, plain, incomplete, gateRefused);
        retry = text && gateRefused;
        return text;
    });
}

}  // namespace

std::string plain_text(const std::vector<TextRun>& runs)
{
    std::vector<const TextRun*> sorted;
    sorted.reserve(runs.size());
    for (const TextRun& run : runs)
        sorted.push_back(&run);
    // A NaN y sorts after every other y (the order must stay a strict weak one).
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextRun* a, const TextRun* b) {
        if (numeric::total_less(-a->y, -b->y))
            return true;
        if (numeric::total_less(-b->y, -a->y))
            return false;
        return numeric::total_less(a->x, b->x);
    });
    std::string out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i)
            out += std::abs(sorted[i - 1]->y - sorted[i]->y) > 0.5 * sorted[i]->font_size ? '\n' : ' ';
        out += sorted[i]->text;
    }
    return out;
}

std::string object_to_text(const PdfObject& object)
{
    if (const bool* b = object.as_bool())
        return *b ? "true" : "false";
    if (const std::int64_t* i = object.as_integer())
        return std::to_string(*i);
    if (const double* r = object.as_real()) {
        // to_chars, not printf: the application may change the C locale's decimal point.
        char buffer[400];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *r, std::chars_format::fixed, 4);
        return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    if (const std::string* name = object.as_name())
        return *name;
    if (const Bytes* bytes = object.as_string())
        return text::utf8_lossy(*bytes);
    if (const PdfObject::Array* items = object.as_array()) {
        std::string out;
        for (std::size_t k = 0; k < items->size(); ++k) {
            if (k)
                out += ", ";
            out += object_to_text((*items)[k]);
        }
        return out;
    }
    return {};
}

void collect_fields(const PdfObject& field, std::optional<FieldKind> inherited, const XrefTable& xref,
                    ByteView file, std::vector<FormField>& out, FieldWalk& walk, int depth)
{
    if (depth > kMaxFieldDepth)
        return;
    std::optional<PdfObject> resolved;
    const PdfObject* node = &field;
    if (const ObjRef* ref = field.as_reference()) {
        if (!walk.entered.insert(ref->number).second)
            return;
        resolved = xref.resolve(file, ref->number);
        if (!resolved)
            return;
        node = &*resolved;
    }
    if (!node->as_dict() && !node->as_stream())
        return;

    FieldKind kind = inherited.value_or(0);
    if (const PdfObject* ft = node->get("FT"); ft && ft->as_name())
        kind = kind_of(*ft->as_name());

    if (const PdfObject* kids = node->get("Kids"); kids && kids->as_array()) {
        for (const PdfObject& kid : *kids->as_array())
            collect_fields(kid, kind, xref, file, out, walk, depth + 1);
        return;
    }
    const PdfObject* value = node->get("V");
    out.push_back(FormField{field_name(node->get("T")), value ? object_to_text(*value) : std::string(), kind});
}

std::vector<FormField> read_acroform(const PdfDict& catalog, const XrefTable& xref, ByteView file)
{
    std::vector<FormField> out;
    const PdfObject* entry = catalog.get("AcroForm");
    if (!entry)
        return out;
    const PdfObject acroForm = xref.resolve_if_ref(file, *entry);
    const PdfObject* fields = acroForm.get("Fields");
    if (!fields)
        return out;
    const PdfObject list = xref.resolve_if_ref(file, *fields);
    const PdfObject::Array* items = list.as_array();
    if (!items)
        return out;
    FieldWalk walk;
    for (const PdfObject& item : *items)
        collect_fields(item, std::nullopt, xref, file, out, walk, 0);
    return out;
}

void form_fields(QuarnelDoc& doc)
{
    BreakableLock lock(doc.form_field_lock);
    if (lock.usable() && !doc.form_fields)
        lock.run([&] { doc.form_fields = read_acroform(doc.document.catalog(), doc.document.xref(), doc.document.file()); });
}

std::uint32_t page_text_into(QuarnelDoc& doc, std::uint32_t page, char* dst, std::uint32_t dst_len, bool plain)
{
    const std::optional<std::string> text = page_text(doc, page, plain);
    return text ? copy_out(*text, dst, dst_len) : 0;
}

std::int32_t page_text_status(QuarnelDoc& doc, std::uint32_t page, char* dst, std::uint32_t dst_len, bool plain,
                              std::uint32_t* length)
{
    bool incomplete = false;
    const std::optional<std::string> text = page_text(doc, page, plain, &incomplete);
    if (!text)
        return static_cast<std::int32_t>(RenderOutcome::Failed);
    const std::uint32_t copied = copy_out(*text, dst, dst_len);
    if (length)
        *length = copied;
    return static_cast<std::int32_t>(incomplete ? RenderOutcome::Incomplete : RenderOutcome::Complete);
}

std::uint32_t form_field_count(QuarnelDoc& doc)
{
    form_fields(doc);
    BreakableLock lock(doc.form_field_lock);
    if (!lock.usable() || !doc.form_fields)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::size_t>(doc.form_fields->size(), UINT32_MAX));
}

bool form_field(QuarnelDoc& doc, std::uint32_t index, char* name, std::uint32_t name_len, char* value,
                std::uint32_t value_len, std::int32_t* kind)
{
    form_fields(doc);
    BreakableLock lock(doc.form_field_lock);
    if (!lock.usable() || !doc.form_fields || index >= doc.form_fields->size())
        return false;
    const FormField& field = (*doc.form_fields)[index];
    if (name && name_len > 0)
        copy_out(field.name, name, name_len);
    if (value && value_len > 0)
        copy_out(field.value, value, value_len);
    if (kind)
        *kind = field.kind;
    return true;
}

}  // namespace quarnel::lib
