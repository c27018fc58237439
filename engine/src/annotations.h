// A page's annotations as other readers show them: the normal appearance of each visible
// annotation drawn over the page's content. What the engine would show otherwise (an
// annotation without an appearance that other readers make one for, an appearance state
// not named, a form whose fields ask for new appearances) is noted, so that the render is
// incomplete rather than a page without them.
#pragma once

#include "pdf_object.h"

namespace quarnel {

class Interpreter;
class FontRegistry;
class RenderBudget;
class XrefTable;

namespace annotations {

// What one annotation costs of the page's interpretation work (RenderBudget::Operators)
// before its appearance is drawn: its dictionary looked at, its appearance found and
// placed. A page that lists a million annotations runs out of work, not of time.
inline constexpr std::uint64_t kAnnotationWork = 64;

// Whether the page lists annotations: its content is then drawn inside a clip scope of
// its own (Interpreter::open_page_clip), so that the appearances are not clipped by it.
bool listed(const PdfDict& page);

// Draws the appearances of the page's annotations, in the order the page lists them, after
// its content has run (Interpreter::close_page_clip comes first). Appearance streams are
// decoded as resources are, charged to the budget. The catalog tells optional content
// and the form's NeedAppearances.
void draw(Interpreter& interpreter, const PdfDict& page, const PdfDict& catalog, const XrefTable& xref,
          ByteView file, FontRegistry& fonts, RenderBudget& budget);

}  // namespace annotations
}  // namespace quarnel
