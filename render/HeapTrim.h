#pragma once

// Gives freed heap memory back to the system. A closed document's page images, PDFium's
// objects and the renderer's work leave the allocator's arenas holding tens of megabytes
// freed between blocks still in use, which the process keeps resident until something
// trims them: the heap in use stays flat over many tabs while the resident size grows.
namespace heaptrim {

// malloc_trim over every arena. Takes each arena's lock in turn and walks its free
// memory: call it on a pool thread, after the memory to give back was freed.
void giveBackFreed();

// Tests only: called after every give-back, on its thread. Null (the default) observes
// nothing.
using Observer = void (*)();
void setObserver(Observer observer);

}  // namespace heaptrim
