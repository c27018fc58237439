#include "SiblingProgram.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace siblingprogram {

bool forMerge(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--merge") == 0)
            return true;
    return false;
}

int replaceProcessWith(const char* name, char* argv[])
{
    // The executable's own path, not argv[0]: the name it was started by may be a link
    // or found through PATH.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "velmora: cannot find its own folder: %s\n", std::strerror(errno));
        return 127;
    }
    self[length] = '\0';
    std::string program(self);
    program.erase(program.rfind('/') + 1);
    program += name;
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "velmora: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}

}  // namespace siblingprogram
