#include "HeapTrim.h"

#include <malloc.h>

#include <atomic>

namespace heaptrim {

namespace {

std::atomic<Observer> observer{nullptr};

}  // namespace

bool setUpAllocator()
{
    return mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1;
}

void giveBackFreed()
{
    (void)malloc_trim(0);
    if (const Observer notify = observer.load())
        notify();
}

void setObserver(Observer next)
{
    observer.store(next);
}

}  // namespace heaptrim
