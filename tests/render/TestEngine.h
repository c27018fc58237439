#pragma once

#include <atomic>
#include <cstdint>

// A stand-in for the quarnel engine in test programs: the C functions answer what
// the test sets here. Linked ahead of the real engine library, so its copy is not used.
struct TestEngineConfig {
    enum class Fill { Content, Blank, Dark, Fail, Incomplete };
    uint32_t pageCount = 3;
    double width = 612;
    double height = 792;
    bool sizeOk = true;
    Fill fill = Fill::Content;
    std::atomic<int> renderCalls{0};
    uint32_t lastWidth = 0;
    uint32_t lastHeight = 0;
};

TestEngineConfig& testEngine();
