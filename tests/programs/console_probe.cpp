// Drives the console writer step by step. Markers go straight to the
// terminal, so their place in the output shows when buffered text was written.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console_writer.h"
#include "tool_arguments.h"

namespace {

void mark(const char* text)
{
    ssize_t ignored = ::write(1, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

int main(int argc, char** argv)
{
    ToolArguments arguments(argc, argv);
    consolePrintf(stdout, "%s", "partial");
    mark("<A>");
    consolePrintf(stdout, " line, Привет\n");
    mark("<B>");
    const std::string large(3000, 'x');
    consoleWrite(large.data(), 1, large.size(), stdout);
    mark("<C>");
    const std::string huge(5000, 'y');
    consolePrintf(stdout, "%s", huge.c_str());
    mark("<D>");
    consolePrintf(stdout, "tail without a line feed");
    mark("<E>");
    return 0;
}
