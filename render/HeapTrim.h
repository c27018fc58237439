#pragma once

// Gives freed heap memory back to the system. A closed document's page images, PDFium's
// objects and the renderer's work leave the allocator's arenas holding tens of megabytes
// freed between blocks still in use, which the process keeps resident until something
// trims them: the heap in use stays flat over many tabs while the resident size grows.
namespace heaptrim {

// The size from which the allocator gives each block a mapping of its own, unmapped when
// the block is freed.
constexpr int kOwnMappingBytes = 1 << 20;

// Sets up the allocator so that what a closed tab freed can go back at all. Left alone,
// glibc raises its threshold for blocks of their own to the largest block freed so far (up
// to 32 MB): page images, their partial and view-scale copies and decoded pictures then
// come from the worker threads' arenas, whose topmost free memory malloc_trim never gives
// back, and each closed tab leaves tens of megabytes resident. A fixed threshold keeps
// those blocks in mappings of their own and the arenas' trim threshold at its small fixed
// default. Call once at start-up, before other threads start. False when the allocator
// refused (one that is not glibc's, a sanitizer's).
bool setUpAllocator();

// malloc_trim over every arena. Takes each arena's lock in turn and walks its free
// memory: call it on a pool thread, after the memory to give back was freed.
void giveBackFreed();

// Tests only: called after every give-back, on its thread. Null (the default) observes
// nothing.
using Observer = void (*)();
void setObserver(Observer observer);

}  // namespace heaptrim
