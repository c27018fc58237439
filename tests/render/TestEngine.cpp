/*
 * Answers the quarnel C interface from one process-wide configuration, so a test chooses page
 * count, page size and pixels without a real document. The test sets fields through testEngine(),
 * the code under test calls the C functions, and the render function writes its call count and
 * last size back for the test to read. Settings outlive a test, so one that changes them has to
 * put them back.
 */
#include "TestEngine.h"

#include <cstring>

#include "quarnel.h"

struct QuarnelDoc {
    int unused = 0;
};

TestEngineConfig& testEngine()
{
    static TestEngineConfig config;
    return config;
}

extern "C" {

// The bytes are ignored, so any input opens; the handle is freed by quarnel_close().
QuarnelDoc* quarnel_open(const unsigned char*, uint32_t)
{
    return new QuarnelDoc;
}

void quarnel_close(QuarnelDoc* doc)
{
    delete doc;
}

uint32_t quarnel_page_count(const QuarnelDoc* doc)
{
    return doc ? testEngine().pageCount : 0;
}

bool quarnel_page_size(const QuarnelDoc* doc, uint32_t page, double* width, double* height)
{
    const TestEngineConfig& c = testEngine();
    if (!doc || page >= c.pageCount || !c.sizeOk)
        return false;
    if (width)
        *width = c.width;
    if (height)
        *height = c.height;
    return true;
}

// Content: white with a green band over the middle third of the rows (Incomplete draws
// the same and says it left something out).
int32_t quarnel_render_page_status(QuarnelDoc* doc, uint32_t page, uint32_t w, uint32_t h, unsigned char* rgba)
{
    TestEngineConfig& c = testEngine();
    // Counted before the arguments are checked, so refused calls show up here too.
    c.renderCalls++;
    c.lastWidth = w;
    c.lastHeight = h;
    if (!doc || !rgba || !w || !h || page >= c.pageCount || c.fill == TestEngineConfig::Fill::Fail)
        return QUARNEL_RENDER_FAILED;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            unsigned char* p = rgba + 4 * (size_t(y) * w + x);
            // Integer division places the band: for h = 10 it covers rows 3 to 5, as 10 / 3 is 3
            // and 20 / 3 is 6.
            const bool band = y >= h / 3 && y < 2 * h / 3;
            switch (c.fill) {
            case TestEngineConfig::Fill::Blank: p[0] = p[1] = p[2] = 255; break;
            case TestEngineConfig::Fill::Dark: p[0] = p[1] = p[2] = 5; break;
            default:
                p[0] = band ? 0 : 255;
                p[1] = 255;
                p[2] = band ? 0 : 255;
            }
            p[3] = 255;
        }
    return c.fill == TestEngineConfig::Fill::Incomplete ? QUARNEL_RENDER_INCOMPLETE : QUARNEL_RENDER_COMPLETE;
}

bool quarnel_render_page(QuarnelDoc* doc, uint32_t page, uint32_t w, uint32_t h, unsigned char* rgba)
{
    // An incomplete render counts as success here; the status call tells the two apart.
    return quarnel_render_page_status(doc, page, w, h, rgba) != QUARNEL_RENDER_FAILED;
}

uint32_t quarnel_page_text(QuarnelDoc*, uint32_t, char*, uint32_t) { return 0; }
uint32_t quarnel_page_text_plain(QuarnelDoc*, uint32_t, char*, uint32_t) { return 0; }
uint32_t quarnel_form_field_count(QuarnelDoc*) { return 0; }
bool quarnel_form_field(QuarnelDoc*, uint32_t, char*, uint32_t, char*, uint32_t, int32_t*) { return false; }

}  // extern "C"
