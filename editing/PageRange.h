#pragma once

// One run of pages to print: 0-based page indices, both inclusive. A range whose to lies
// below its from prints nothing.
struct PageRange {
    int from = 0;
    int to = 0;

    friend bool operator==(const PageRange&, const PageRange&) = default;
};
