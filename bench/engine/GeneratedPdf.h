#pragma once

#include <string>

// A document of the given number of pages, each with its own small Flate-compressed
// content stream and a shared font, under a page tree of nodes with up to 16 kids. With
// object streams, every object except the streams is packed into object streams of up
// to 100 objects and the table is a cross-reference stream; else a classic table.
std::string generate_pdf(int pages, bool objectStreams);
