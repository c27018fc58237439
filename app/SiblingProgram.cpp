#include "SiblingProgram.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace siblingprogram {

int replaceProcessWith(const char* name, char* argv[])
{
    // The executable's own path, not argv[0]: the name it was started by may be a link
    // or found through PATH. Built in a buffer of its own: the launcher needs nothing of
    // the C++ library, whose loading would add to every start of the window.
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        std::fprintf(stderr, "velmora: cannot find its own folder: %s\n", std::strerror(errno));
        return 127;
    }
    program[length] = '\0';
    char* folderEnd = std::strrchr(program, '/') + 1;   // the path is absolute
    const size_t nameLength = std::strlen(name);
    if (size_t(folderEnd - program) + nameLength >= sizeof program) {
        std::fprintf(stderr, "velmora: the path of its folder is too long\n");
        return 127;
    }
    std::memcpy(folderEnd, name, nameLength + 1);
    ::execv(program, argv);
    std::fprintf(stderr, "velmora: cannot start %s: %s\n", program, std::strerror(errno));
    return 127;
}

}  // namespace siblingprogram
