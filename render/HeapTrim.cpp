#include "HeapTrim.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace heaptrim {

namespace {

std::atomic<Observer> observer{nullptr};

// jemalloc's control interface, looked up rather than linked: the same code serves the
// programs that link jemalloc and those that do not.
using Mallctl = int (*)(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

Mallctl jemallocControl()
{
    static const Mallctl control = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

// jemalloc's index that stands for every arena at once (MALLCTL_ARENAS_ALL).
constexpr unsigned kAllArenas = 4096;

}  // namespace

Allocator allocator()
{
    return jemallocControl() ? Allocator::Jemalloc : Allocator::Glibc;
}

bool setUpAllocator()
{
    if (const Mallctl control = jemallocControl()) {
        bool on = true;
        return control("background_thread", nullptr, nullptr, &on, sizeof on) == 0;
    }
    return mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1;
}

void giveBackFreed()
{
    if (const Mallctl control = jemallocControl()) {
        // This thread's cache of small blocks first, so that its pages can be purged too.
        (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
        const std::string purge = "arena." + std::to_string(kAllArenas) + ".purge";
        (void)control(purge.c_str(), nullptr, nullptr, nullptr, 0);
    } else {
        (void)malloc_trim(0);
    }
    if (const Observer notify = observer.load())
        notify();
}

void setObserver(Observer next)
{
    observer.store(next);
}

}  // namespace heaptrim
