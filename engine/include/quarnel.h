/* The quarnel engine's C interface: eleven functions on an opaque document handle.
 *
 * Contract shared by all of them: a NULL handle answers the failure value (NULL, 0 or
 * false; quarnel_close does nothing); page indices are 0-based; any out-pointer or
 * output buffer may be NULL (a buffer with length 0 counts as absent); caller memory is
 * never kept after a call returns; no error text or code crosses the interface, and a
 * fault inside an operation is caught here and answered with the failure value. */
#ifndef QUARNEL_H
#define QUARNEL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuarnelDoc QuarnelDoc;

QuarnelDoc* quarnel_open(const unsigned char* data, uint32_t length);
void quarnel_close(QuarnelDoc* doc);
uint32_t quarnel_page_count(const QuarnelDoc* doc);
bool quarnel_page_size(const QuarnelDoc* doc, uint32_t page, double* width, double* height);
bool quarnel_render_page(QuarnelDoc* doc, uint32_t page, uint32_t width_px, uint32_t height_px,
                         unsigned char* rgba);

/* The outcome of a render. INCOMPLETE: every pixel was written, but the engine left part
 * of the page out (a budget ran out, or the page uses what the engine does not draw), so
 * the page must not be shown as drawn. quarnel_render_page answers true for both COMPLETE
 * and INCOMPLETE; quarnel_render_page_status renders the same way and tells them apart. */
enum {
    QUARNEL_RENDER_FAILED = 0,
    QUARNEL_RENDER_COMPLETE = 1,
    QUARNEL_RENDER_INCOMPLETE = 2
};
int32_t quarnel_render_page_status(QuarnelDoc* doc, uint32_t page, uint32_t width_px, uint32_t height_px,
                                   unsigned char* rgba);
uint32_t quarnel_page_text(QuarnelDoc* doc, uint32_t page, char* dst, uint32_t dst_len);
uint32_t quarnel_page_text_plain(QuarnelDoc* doc, uint32_t page, char* dst, uint32_t dst_len);
/* The page's text as quarnel_page_text (plain: as quarnel_page_text_plain) gives it, with
 * the outcome of its extraction: COMPLETE; INCOMPLETE when part of the page was not read
 * (a budget ran out, or the page uses what the engine does not read as the file says), so
 * that the text must be taken elsewhere; FAILED as the other text calls answer 0 for a bad
 * page. *length, when given, gets what quarnel_page_text would answer. */
int32_t quarnel_page_text_status(QuarnelDoc* doc, uint32_t page, bool plain, char* dst, uint32_t dst_len,
                                 uint32_t* length);
uint32_t quarnel_form_field_count(QuarnelDoc* doc);
bool quarnel_form_field(QuarnelDoc* doc, uint32_t index, char* name, uint32_t name_len, char* value,
                        uint32_t value_len, int32_t* kind);

#ifdef __cplusplus
}
#endif

#endif
