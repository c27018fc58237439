// The engine's C interface. The engine cannot open documents yet, so every function
// answers its failure value; the handle type exists so that callers can hold one.
#include "quarnel.h"

struct QuarnelDoc {
};

extern "C" {

QuarnelDoc* quarnel_open(const unsigned char*, uint32_t)
{
    return nullptr;
}

void quarnel_close(QuarnelDoc* doc)
{
    delete doc;
}

uint32_t quarnel_page_count(const QuarnelDoc*)
{
    return 0;
}

bool quarnel_page_size(const QuarnelDoc*, uint32_t, double*, double*)
{
    return false;
}

bool quarnel_render_page(QuarnelDoc*, uint32_t, uint32_t, uint32_t, unsigned char*)
{
    return false;
}

uint32_t quarnel_page_text(QuarnelDoc*, uint32_t, char*, uint32_t)
{
    return 0;
}

uint32_t quarnel_page_text_plain(QuarnelDoc*, uint32_t, char*, uint32_t)
{
    return 0;
}

uint32_t quarnel_form_field_count(QuarnelDoc*)
{
    return 0;
}

bool quarnel_form_field(QuarnelDoc*, uint32_t, char*, uint32_t, char*, uint32_t, int32_t*)
{
    return false;
}

}  // extern "C"
