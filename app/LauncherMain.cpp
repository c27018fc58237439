// "velmora": starts the program the command line needs in its own place.
#include "SiblingProgram.h"

int main(int argc, char* argv[])
{
    return siblingprogram::replaceProcessWith(
        siblingprogram::forMerge(argc, argv) ? siblingprogram::kMerge : siblingprogram::kWindow, argv);
}
