#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "vexilcsp/deleter.h"

// Replaces main's arguments by the process's wide command line converted to
// UTF-8, starts the console writer, and at destruction flushes it and frees
// the strings. When the command line cannot be split, main keeps its own
// arguments.
class ToolArguments {
public:
    ToolArguments(int& argc, char**& argv);
    ~ToolArguments();
    ToolArguments(const ToolArguments&) = delete;
    ToolArguments& operator=(const ToolArguments&) = delete;

private:
    std::unique_ptr<char*[]> args_;              // handed to main, which may rearrange it
    std::vector<Owned<char, std::free>> owned_;  // the same strings, owned here
};
