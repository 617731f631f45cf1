// Prints the arguments main receives after ToolArguments, one per line.
#include <cstdio>

#include "tool_arguments.h"

int main(int argc, char** argv)
{
    ToolArguments arguments(argc, argv);
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
}
