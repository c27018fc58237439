#pragma once

#include <cstring>

// The application is three programs side by side in one folder: "velmora", which the
// user starts and which only chooses; the window's program; and the headless merge's,
// which needs none of the window's libraries (their loading alone took a tenth of a
// merge of real manuals). Plain C and C++: the chooser links nothing else.
namespace siblingprogram {

inline constexpr const char* kWindow = "velmora-window";
inline constexpr const char* kMerge = "velmora-merge";

// Whether the command line is one for the merge's program: "--merge" first, with an
// output and at least one input, as the command line's parser decides it. Any other line
// (a document named "--merge" further on, or a merge line short of its files, which the
// window's program answers with its usage) goes to the window's program straight away.
inline bool forMerge(int argc, const char* const* argv)
{
    return argc > 3 && argv[1] && std::strcmp(argv[1], "--merge") == 0;
}

// Runs the program of that name from the folder of this process's own executable in
// this process's place (same process, arguments and environment). Returns only when that
// failed, having said why on the standard error, with the exit status to end with.
int replaceProcessWith(const char* name, char* argv[]);

}  // namespace siblingprogram
