#pragma once

#include <memory>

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
    int count_ = 0;
    std::unique_ptr<char*[]> args_;   // handed to main, which may rearrange it
    std::unique_ptr<char*[]> owned_;  // the same strings, kept for freeing
};
