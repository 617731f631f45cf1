/*
 * Replaces main's argument list with UTF-8 copies of the process's wide command line, so non-ASCII
 * arguments reach main intact, then starts the console writer, which the destructor flushes.
 */
#include "tool_arguments.h"

#include <cstdlib>

#include "console_writer.h"
#include "pdfhost/utf.h"
#include "vexilcsp/deleter.h"
#include "win32/windows.h"

ToolArguments::ToolArguments(int& argc, char**& argv)
{
    int count = 0;
    // The wide array is released (LocalFree) once converted.
    if (const std::unique_ptr<LPWSTR, Deleter<LocalFree>> wide(CommandLineToArgvW(GetCommandLineW(), &count)); wide) {
        // The extra slot stays null because make_unique value-initialises the array, ending the
        // list like a C argv.
        args_ = std::make_unique<char*[]>(static_cast<std::size_t>(count) + 1);
        owned_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            owned_.emplace_back(utf16ToUtf8(wide.get()[i], nullptr));
            // args_ holds raw pointers into the strings owned by owned_, so both must live as long
            // as main uses argv.
            args_[i] = owned_.back().get();
        }
        // argc and argv are replaced only when splitting succeeded; otherwise main keeps the
        // runtime's own arguments.
        argc = count;
        argv = args_.get();
    }
    startConsoleWriter();
}

ToolArguments::~ToolArguments() { consoleFlush(true); }
