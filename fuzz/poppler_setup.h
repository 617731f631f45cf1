// Poppler as the host programs set it up, without its syntax warnings (which
// mutated files raise by the thousand).
#pragma once

#include <Error.h>
#include <GlobalParams.h>

#include <memory>

inline void setUpQuietPoppler()
{
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
}
