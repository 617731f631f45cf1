// Where a loaded module lives, so that what ships with it is found relative
// to it in the build tree and in any install prefix alike.
#pragma once

#include <dlfcn.h>

#include <string>

// The folder of the executable or shared library that holds `address`;
// "" when the dynamic loader does not know it.
inline std::string moduleFolder(const void* address)
{
    Dl_info info {};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
