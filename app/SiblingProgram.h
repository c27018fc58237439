#pragma once

// The application is three programs side by side in one folder: "velmora", which the
// user starts and which only chooses; the window's program; and the headless merge's,
// which needs none of the window's libraries (their loading alone took a tenth of a
// merge of real manuals). Plain C and C++: the chooser links nothing else.
namespace siblingprogram {

inline constexpr const char* kWindow = "velmora-window";
inline constexpr const char* kMerge = "velmora-merge";

// Whether the command line is one for the merge's program: an argument "--merge". That
// program reads the line whole and hands any other to the window's.
bool forMerge(int argc, char* argv[]);

// Runs the program of that name from the folder of this process's own executable in
// this process's place (same process, arguments and environment). Returns only when that
// failed, having said why on the standard error, with the exit status to end with.
int replaceProcessWith(const char* name, char* argv[]);

}  // namespace siblingprogram
