// Path painting with its pattern fills, shadings, image XObjects and inline images.
#include "image_decoder.h"
#include "interpreter.h"
#include "numeric.h"
#include "xref.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quarnel {

namespace {

// A mesh shading holds up to millions of triangles and every sh or shading fill copies it, so
// its triangles count against the page's entry budget like path segments: a thousand sh
// of one mesh must not hold a thousand copies.
std::uint64_t shading_entries(const Shading& shading)
{
    const auto* mesh = std::get_if<Shading::Mesh>(&shading.value());
    return mesh ? mesh->triangles.size() : 0;
}

// The bytes a copy of the shading's triangles holds (the copy an item makes).
std::uint64_t shading_bytes(const Shading& shading)
{
    const auto* mesh = std::get_if<Shading::Mesh>(&shading.value());
    return mesh ? numeric::saturating_mul(mesh->triangles.size(), sizeof(mesh->triangles[0])) : 0;
}

Paint with_alpha(Paint paint, float alpha)
{
    paint.a = std::clamp(paint.a * alpha, 0.0f, 1.0f);
    return paint;
}

std::string_view expanded_key(std::string_view key)
{
    static constexpr std::pair<std::string_view, std::string_view> keys[] = {
        {"W", "Width"},   {"H", "Height"}, {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"},
        {"F", "Filter"},  {"D", "Decode"}, {"IM", "ImageMask"},         {"I", "Interpolate"},
    };
    for (const auto& [from, to] : keys)
        if (key == from)
            return to;
    return key;
}

std::string_view expanded_filter(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> filters[] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},   {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
        {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"},
    };
    for (const auto& [from, to] : filters)
        if (name == from)
            return to;
    return name;
}

std::string_view expanded_color_space(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> spaces[] = {
        {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
    for (const auto& [from, to] : spaces)
        if (name == from)
            return to;
    return name;
}

}  // namespace

namespace interpreter {

PdfObject inline_operand_to_object(const Token& token)
{
    switch (token.kind()) {
    case Token::Kind::Integer:
        return PdfObject::integer(std::get<std::int64_t>(token.value()));
    case Token::Kind::Real:
        return PdfObject::real(std::get<double>(token.value()));
    case Token::Kind::Name:
        return PdfObject::name(text::utf8_lossy(std::get<Token::Name>(token.value()).bytes));
    case Token::Kind::String:
        return PdfObject::string(std::get<Token::String>(token.value()).bytes);
    default:
        return PdfObject::null();
    }
}

PdfDict expand_inline_image_dict(const PdfDict& inlineDict)
{
    PdfDict out;
    for (const auto& [key, value] : inlineDict) {
        const std::string_view full = expanded_key(key);
        const std::string* name = value.as_name();
        if (name && full == "Filter") {
            out.set(std::string(full), PdfObject::name(std::string(expanded_filter(*name))));
        } else if (name && full == "ColorSpace") {
            out.set(std::string(full), PdfObject::name(std::string(expanded_color_space(*name))));
        } else if (const PdfObject::Array* array = value.as_array(); array && (full == "Filter" || full == "ColorSpace")) {
            // The short names stand inside arrays too: a chain of filters, an indexed space
            // and its base.
            PdfObject::Array expanded;
            for (const PdfObject& element : *array) {
                const std::string* inner = element.as_name();
                if (!inner)
                    expanded.push_back(element.clone());
                else if (full == "Filter")
                    expanded.push_back(PdfObject::name(std::string(expanded_filter(*inner))));
                else
                    expanded.push_back(PdfObject::name(std::string(expanded_color_space(*inner))));
            }
            out.set(std::string(full), PdfObject::array(std::move(expanded)));
        } else {
            out.set(std::string(full), value.clone());
        }
    }
    return out;
}

}  // namespace interpreter

void Interpreter::op_stroke()
{
    paint_path(false, true);
}

void Interpreter::op_close_stroke()
{
    append_segment(PathSegment::ClosePath{});
    paint_path(false, true);
}

void Interpreter::op_fill()
{
    paint_path(true, false);
}

void Interpreter::op_fill_even_odd()
{
    m_status.even_odd_pending = 1;
    paint_path(true, false);
}

void Interpreter::op_fill_stroke()
{
    paint_path(true, true);
}

void Interpreter::op_fill_stroke_even_odd()
{
    m_status.even_odd_pending = 1;
    paint_path(true, true);
}

void Interpreter::op_close_fill_stroke()
{
    append_segment(PathSegment::ClosePath{});
    paint_path(true, true);
}

void Interpreter::op_close_fill_stroke_even_odd()
{
    m_status.even_odd_pending = 1;
    append_segment(PathSegment::ClosePath{});
    paint_path(true, true);
}

void Interpreter::paint_path(bool fill, bool stroke)
{
    Path path = std::move(m_path);
    m_path.clear();
    const GraphicsState& state = m_states.current();
    const std::uint8_t evenOdd = m_status.even_odd_pending;
    m_status.even_odd_pending = 0;

    DisplayItem::Path item;
    item.soft_mask = state.soft_mask;
    item.line_width = state.line_width;
    item.matrix = state.ctm;
    item.even_odd = evenOdd;
    item.blend_mode = state.blend_mode;
    item.line_cap = static_cast<LineCap>(state.line_cap);
    item.line_join = static_cast<LineJoin>(state.line_join);
    if (stroke)
        item.stroke = with_alpha(m_stroke, state.stroke_alpha);
    // Dashes are drawn as solid lines, and a stroke is never painted with a pattern. The
    // stroker ends and joins every segment round: butt and square caps and miter and bevel
    // joins are drawn as the file says only where the line is too thin for its ends to show
    // (two device pixels, or two points where the scale is not known).
    if (stroke && !path.empty() && (m_dashed || m_strokeSpace.kind() == ColorSpace::Kind::Pattern))
        note_unsupported_drawing();
    if (stroke && !path.empty() &&
        !(state.line_cap == static_cast<std::uint8_t>(LineCap::Round) &&
          state.line_join == static_cast<std::uint8_t>(LineJoin::Round))) {
        const Matrix& m = state.ctm;
        const double width = std::abs(state.line_width) * std::sqrt(std::abs(m[0] * m[3] - m[1] * m[2])) *
                             (m_deviceScale > 0 ? m_deviceScale : 1.0);
        if (!(width <= 2.0))
            note_unsupported_drawing();
    }

    const PatternEntry* pattern = nullptr;
    const bool patternFill = fill && !m_textOnly && m_fillSpace.kind() == ColorSpace::Kind::Pattern;
    if (patternFill && m_fillPattern && m_resources)
        pattern = m_resources->pattern(resource_name(*m_fillPattern));
    // A pattern fill whose pattern cannot be had is filled with black.
    if (patternFill && !pattern && !path.empty())
        note_unsupported_drawing();
    if (!path.empty())
        note_compositing(!pattern);
    if (pattern) {
        if (const auto* shading = std::get_if<PatternEntry::Shading>(&pattern->value())) {
            const std::uint64_t bytes = numeric::saturating_add(
                interpreter::item_bytes(DisplayItem::Save{}), shading_bytes(shading->shading));
            if (admit_item(numeric::saturating_add(1, shading_entries(shading->shading)), bytes))
                m_list.items.push_back(DisplayItem::ShadingPattern{
                    shading->shading, graphics_state::multiply(shading->matrix, m_baseMatrix)});
            return;
        }
        const auto& tiling = std::get<PatternEntry::Tiling>(pattern->value());
        DisplayItem::TilingPattern cell;
        cell.cell = interpret_cell(tiling);
        cell.bbox = tiling.bbox;
        cell.x_step = tiling.x_step;
        cell.y_step = tiling.y_step;
        cell.pattern_matrix = graphics_state::multiply(tiling.matrix, m_baseMatrix);
        // Tiles are drawn upright: a turned, skewed or mirrored pattern space is not.
        const Matrix& pm = cell.pattern_matrix;
        const double side = std::max(std::abs(pm[0]), std::abs(pm[3]));
        if (!(pm[0] > 0 && pm[3] > 0 && std::abs(pm[1]) <= 1e-9 * side && std::abs(pm[2]) <= 1e-9 * side))
            note_unsupported_drawing();
        cell.matrix = state.ctm;
        if (tiling.paint_type == 2 && m_patternColor)
            cell.color = m_patternColor;
        cell.paint_type = tiling.paint_type;
        cell.even_odd = evenOdd;
        const std::uint64_t segments = path.size();
        if (stroke) {
            cell.segments = path;
            append_item(std::move(cell), segments);
            item.segments = std::move(path);
            append_item(std::move(item), segments);
        } else {
            cell.segments = std::move(path);
            append_item(std::move(cell), segments);
        }
        return;
    }

    if (fill)
        item.fill = with_alpha(m_fill, state.fill_alpha);
    const std::uint64_t segments = path.size();
    item.segments = std::move(path);
    append_item(std::move(item), segments);
}

DisplayList Interpreter::interpret_cell(const PatternEntry::Tiling& tiling)
{
    // Past the nesting, cycle or budget guards the cell is empty.
    const Nested nested{'P', tiling.object, &tiling};
    if (!enter_nested(nested, tiling.content.size()))
        return {};
    Interpreter sub(std::max(std::abs(tiling.bbox[2] - tiling.bbox[0]), 1.0),
                    std::max(std::abs(tiling.bbox[3] - tiling.bbox[1]), 1.0));
    sub.m_guards = m_guards;
    // The cell's own resources, read once per page for each pattern. A cell without a
    // dictionary of them (none given, or one that cannot be read) has none: other readers
    // find none of the page's names in it either.
    if (tiling.resources && m_resources) {
        auto found = m_guards->formResources.find(&tiling);
        if (found == m_guards->formResources.end()) {
            std::shared_ptr<const Resources> read;
            if (std::optional<Resources> own = m_resources->own_resources(PdfObject::dict(tiling.resources->clone())))
                read = std::make_shared<const Resources>(std::move(*own));
            found = m_guards->formResources.emplace(&tiling, std::move(read)).first;
        }
        sub.m_resources = found->second;
        if (!found->second && !tiling.resources->empty())
            note_unsupported_drawing();  // resources of its own that cannot be read
    }
    sub.m_fill = m_fill;
    sub.m_stroke = m_stroke;
    m_guards->drawing.push_back(nested);
    sub.run(tiling.content);
    m_guards->drawing.pop_back();
    // Readers differ on the names such a cell draws.
    if (sub.m_namedWithoutResources)
        note_unsupported_drawing();
    // The sub-interpreter is dropped here, so its list can be taken rather than cloned.
    return std::move(sub.m_list);
}

void Interpreter::op_shading()
{
    const std::optional<Bytes> name = pop_name();
    if (name && !m_resources)
        m_namedWithoutResources = true;
    if (!name || !m_resources || m_textOnly)
        return;
    const Shading* shading = m_resources->shading(resource_name(*name));
    // Checked before the copy is made.
    if (shading && admit_item(numeric::saturating_add(1, shading_entries(*shading)),
                              numeric::saturating_add(interpreter::item_bytes(DisplayItem::Save{}),
                                                      shading_bytes(*shading))))
        m_list.items.push_back(DisplayItem::ShadingFill{*shading, m_states.current().ctm});
}

DrawnSize Interpreter::drawn_size() const
{
    if (!(m_deviceScale > 0))
        return {};
    // As place_image sizes the item and the executor covers it.
    const Matrix& m = m_states.current().ctm;
    return DrawnSize{image_device_side(std::max(std::hypot(m[0], m[1]), 0.1), m_deviceScale),
                     image_device_side(std::max(std::hypot(m[2], m[3]), 0.1), m_deviceScale)};
}

DisplayItem::Image Interpreter::decode_counted(const PdfDict& dict, ByteView data, DrawnSize drawn)
{
    DisplayItem::Image item;
    if (m_textOnly)
        return item;
    // Charged from the dictionary's size, reduced to what the draw shows, before anything
    // is decoded: an image that does not fit costs nothing.
    RenderBudget& budget = *m_guards->budget;
    const std::optional<std::size_t> cost = image_decoder::decode_cost(dict, drawn);
    if (!cost || !budget.charge(RenderBudget::Kind::ImageBytes, *cost))
        return item;
    std::optional<DecodedImage> image = image_decoder::decode_image(dict, data, &m_guards->decoding, drawn);
    if (!image) {
        budget.refund(RenderBudget::Kind::ImageBytes, *cost);
        return item;
    }
    const std::uint64_t got = image->data.size();
    if (got <= *cost) {
        budget.refund(RenderBudget::Kind::ImageBytes, *cost - got);
    } else if (!budget.charge(RenderBudget::Kind::ImageBytes, got - *cost)) {
        // DCT and JPEG 2000 data carry a size of their own, which can ask for more than the
        // dictionary did; once that passes the budget, no later image is decoded.
        budget.exhaust(RenderBudget::Kind::ImageBytes);
        return item;
    }
    item.pixels = std::make_shared<const Bytes>(std::move(image->data));
    item.width = image->width;
    item.height = image->height;
    item.device_columns = image->device_columns;
    item.device_rows = image->device_rows;
    return item;
}

void Interpreter::note_image(const PdfDict& dict)
{
    if (m_textOnly)
        return;
    if (!image_decoder::drawn_as_given(dict))
        note_unsupported_drawing();
    note_compositing(false);
    // A mask filled with a pattern is painted in black.
    if (is_stencil(dict) && m_fillSpace.kind() == ColorSpace::Kind::Pattern)
        note_unsupported_drawing();
}

bool Interpreter::is_stencil(const PdfDict& dict)
{
    const PdfObject* mask = dict.get("ImageMask");
    return mask && mask->as_bool() && *mask->as_bool();
}

void Interpreter::place_image(DisplayItem::Image item, bool stencil)
{
    if (!item.pixels) {
        // Nothing is drawn where the file has an image.
        m_status.image_failed = 1;
        note_unsupported_drawing();
        return;
    }
    if (stencil)
        item.stencil = with_alpha(m_fill, m_states.current().fill_alpha);
    const Matrix& m = m_states.current().ctm;
    // An image is drawn upright on its matrix's origin: a rotated, mirrored or skewed one
    // would show in the wrong place.
    const double scale = std::max(std::abs(m[0]), std::abs(m[3]));
    if (!(m[0] > 0 && m[3] > 0 && std::abs(m[1]) <= 1e-6 * scale && std::abs(m[2]) <= 1e-6 * scale))
        m_guards->budget->mark_incomplete(RenderBudget::Unsupported);
    item.x = m[4];
    item.y = m[5];
    item.w = std::max(std::hypot(m[0], m[1]), 0.1);
    item.h = std::max(std::hypot(m[2], m[3]), 0.1);
    append_item(std::move(item), 0);
}

void Interpreter::draw_image_xobject(const XObjectEntry::Image& image)
{
    if (degenerate_ctm() || hidden_by_optional_content(image.dict))
        return;
    note_image(image.dict);
    const bool stencil = is_stencil(image.dict);
    Guards& guards = *m_guards;
    if (guards.imagesOf != m_resources) {
        guards.images.clear();
        guards.imagesOf = m_resources;
    }
    const DrawnSize drawn = drawn_size();
    auto found = guards.images.find(&image);
    if (found == guards.images.end()) {
        found = guards.images.emplace(&image, DecodedXObject{drawn, decode_counted(image.dict, image.data, drawn), {}})
                    .first;
    }
    DecodedXObject& decoded = found->second;
    const DisplayItem::Image& first = decoded.first;
    if (decoded.drawn == drawn || !first.pixels || (!first.device_columns && !first.device_rows)) {
        place_image(first, stencil);
        return;
    }
    // Drawn at another size than the pixels picked for its first draw: the whole image
    // serves every other size, decoded once.
    if (!decoded.whole)
        decoded.whole = decode_counted(image.dict, image.data, {});
    place_image(*decoded.whole, stencil);
}

void Interpreter::draw_inline_image(const PdfDict& dict, ByteView data)
{
    if (degenerate_ctm())
        return;
    note_image(dict);
    const bool stencil = is_stencil(dict);
    const DrawnSize drawn = drawn_size();
    std::optional<Guards::InlineImage>& last = m_guards->lastInline;
    if (!m_textOnly && last && last->drawn == drawn && last->dict == dict &&
        std::equal(data.begin(), data.end(), last->data.begin(), last->data.end())) {
        DisplayItem::Image item = last->item;
        if (!m_guards->budget->charge(RenderBudget::Kind::ImageBytes, item.pixels->size()))
            item.pixels.reset();
        place_image(std::move(item), stencil);
        return;
    }
    DisplayItem::Image item = decode_counted(dict, data, drawn);
    if (item.pixels)
        last = Guards::InlineImage{dict, Bytes(data.begin(), data.end()), drawn, item};
    else
        last.reset();
    place_image(std::move(item), stencil);
}

void Interpreter::op_begin_inline_image()
{
    m_status.in_inline_image = 1;
    m_inlineImage = PdfDict();
}

void Interpreter::op_inline_image_data()
{
    for (std::size_t i = 0; i < m_operands.size();) {
        const auto* key = std::get_if<Token::Name>(&m_operands[i].value());
        if (key && i + 1 < m_operands.size()) {
            if (!m_guards->budget->charge(RenderBudget::Kind::Operators, interpreter::kInlineKeyWork)) {
                m_guards->budget->exhaust(RenderBudget::Kind::Operators);
                break;
            }
            std::size_t next = i + 2;
            if (m_operands[i + 1].kind() == Token::Kind::ArrayStart) {
                // An array of numbers, names and strings (a filter chain, a Decode array, an
                // indexed space); anything else in it leaves the value unread (null).
                PdfObject::Array items;
                bool plain = true;
                std::size_t k = i + 2;
                for (; k < m_operands.size() && m_operands[k].kind() != Token::Kind::ArrayEnd; ++k) {
                    const Token& element = m_operands[k];
                    if (element.kind() == Token::Kind::ArrayStart || element.kind() == Token::Kind::Keyword ||
                        element.kind() == Token::Kind::InlineImageData)
                        plain = false;
                    items.push_back(interpreter::inline_operand_to_object(element));
                }
                const bool closed = k < m_operands.size();
                m_inlineImage.set(text::utf8_lossy(key->bytes),
                                  closed && plain ? PdfObject::array(std::move(items)) : PdfObject::null());
                next = std::min(k + 1, m_operands.size());
            } else {
                m_inlineImage.set(text::utf8_lossy(key->bytes), interpreter::inline_operand_to_object(m_operands[i + 1]));
            }
            i = next;
        } else {
            ++i;
        }
    }
    m_operands.clear();
}

void Interpreter::op_end_inline_image()
{
    if (!m_operands.empty()) {
        if (const auto* data = std::get_if<Token::InlineImageData>(&m_operands.back().value())) {
            PdfDict dict = interpreter::expand_inline_image_dict(m_inlineImage);
            // A colour space by resource name is the page's.
            if (const PdfObject* space = dict.get("ColorSpace"); space && space->as_name() && m_resources &&
                                                                !image_decoder::image_space(space) &&
                                                                !space->is_name("Indexed")) {
                if (std::optional<PdfObject> named = m_resources->color_space_object(*space->as_name()))
                    dict.set("ColorSpace", std::move(*named));
            }
            // Inline data comes as written, so its first filter is undone here, as
            // stream resolution does for an image XObject; the samples count against the
            // page's decode gate while they are held.
            const xref::TransientDecodeGate decoding;
            draw_inline_image(dict, xref::decode_stream(dict, data->bytes));
        }
    }
    m_inlineImage = PdfDict();
    m_status.in_inline_image = 0;
}

}  // namespace quarnel
