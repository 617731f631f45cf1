#include "tool_arguments.h"

#include <cstdlib>

#include "console_writer.h"
#include "pdfhost/utf.h"
#include "win32/windows.h"

ToolArguments::ToolArguments(int& argc, char**& argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        count_ = count;
        args_ = new char*[static_cast<std::size_t>(count) + 1]();
        owned_ = new char*[static_cast<std::size_t>(count) + 1]();
        for (int i = 0; i < count; ++i) args_[i] = owned_[i] = utf16ToUtf8(wide[i], nullptr);
        LocalFree(wide);
        argc = count_;
        argv = args_;
    }
    startConsoleWriter();
}

ToolArguments::~ToolArguments()
{
    consoleFlush(true);
    for (int i = 0; i < count_; ++i) std::free(owned_[i]);
    delete[] owned_;
    delete[] args_;
}
