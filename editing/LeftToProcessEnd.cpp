#include "LeftToProcessEnd.h"

#include <mutex>
#include <vector>

namespace lefttoprocessend {

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> objects;
};

Kept& kept()
{
    // Never destroyed: its objects go with the process.
    static auto* list = new Kept;
    return *list;
}

}  // namespace

void keep(std::shared_ptr<void> object)
{
    Kept& list = kept();
    const std::lock_guard<std::mutex> lock(list.mutex);
    list.objects.push_back(std::move(object));
}

}  // namespace lefttoprocessend
