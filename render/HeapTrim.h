#pragma once

// Gives freed heap memory back to the system. A closed document's page images, PDFium's
// objects and the renderer's work leave the allocator holding tens of megabytes freed
// between blocks still in use, which the process keeps resident until something gives
// them back: the heap in use stays flat over many tabs while the resident size grows.
//
// The program's own executable runs on jemalloc (linked into it outside the sanitizer
// build): PDFium's object trees, made and freed by the hundred thousand when a file is
// read, cost glibc's allocator more than the rest of a merge. Programs without it (the
// test programs, the sanitizer build) run on glibc's. Each is handled its own way.
namespace heaptrim {

enum class Allocator {
    Glibc,
    Jemalloc,
};

// The allocator this process runs on: jemalloc when it is loaded into it (it then
// provides malloc for every library), else glibc's (or a sanitizer's in its place).
Allocator allocator();

// glibc: the size from which the allocator gives each block a mapping of its own,
// unmapped when the block is freed.
constexpr int kOwnMappingBytes = 1 << 20;

// Sets up the allocator so that what a closed tab freed can go back at all. Call once at
// start-up, before other threads start.
// glibc: left alone, it raises its threshold for blocks of their own to the largest block
// freed so far (up to 32 MB): page images, their partial and view-scale copies and
// decoded pictures then come from the worker threads' arenas, whose topmost free memory
// malloc_trim never gives back, and each closed tab leaves tens of megabytes resident. A
// fixed threshold keeps those blocks in mappings of their own and the arenas' trim
// threshold at its small fixed default.
// jemalloc: freed pages go back by themselves some seconds after their use (its decay),
// but only while the process keeps allocating; a background thread of its own does that
// work for an idle window too.
// False when the allocator refused (a sanitizer's in place of glibc's).
bool setUpAllocator();

// Gives back what every arena holds freed: malloc_trim over every arena (glibc), a purge
// of every arena's unused pages (jemalloc). Takes each arena's lock in turn and walks its
// free memory: call it on a pool thread, after the memory to give back was freed.
void giveBackFreed();

// Tests only: called after every give-back, on its thread. Null (the default) observes
// nothing.
using Observer = void (*)();
void setObserver(Observer observer);

}  // namespace heaptrim
