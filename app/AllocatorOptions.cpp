// The options jemalloc starts with, chosen from the command line before anything in the
// process allocates.
//
// The headless merge builds PDFium's and qpdf's object trees once, tens of megabytes of
// fresh memory, and ends: in pages of 4 KiB that is thousands of page faults, which cost
// more than the zeroing of the memory itself (most of all in a virtual machine). Mapped
// in huge pages where the system gives them on request, a merge of real manuals takes a
// sixth less CPU time. The window keeps the default: its memory must go back in small
// pieces after each closed tab, and a huge page can stall the allocation that faults it
// in while the system compacts memory.
//
// jemalloc reads malloc_conf the first time memory is asked for. Functions of the
// executable's .preinit_array run before that: before any library's initialisation,
// with the command line. Without jemalloc (the sanitizer build) the variable is read by
// nobody.
#include "CommandLine.h"

extern "C" {
// jemalloc's name for its options in the program; null: its defaults.
const char* malloc_conf = nullptr;
}

namespace {

void chooseAllocatorOptions(int argc, char** argv, char**)
{
    // Only a line that runs the merge: "--merge" as a document's name or further on is the
    // window's business.
    if (CommandLine::asksForMerge(argc, argv))
        malloc_conf = "thp:always,metadata_thp:always";
}

__attribute__((section(".preinit_array"), used)) void (*const chooseAtStart)(int, char**, char**) =
    &chooseAllocatorOptions;

}  // namespace
