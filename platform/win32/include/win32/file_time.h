// FILETIME (100 ns ticks since 1601-01-01 UTC) and Unix time, both ways.
#pragma once

#include "win32/windows.h"

inline constexpr long long kFileTimeEpochOffset = 11644473600LL;  // seconds from 1601 to 1970

inline long long fileTimeToUnix(const FILETIME& time)
{
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ULL) - kFileTimeEpochOffset;
}

// Times before 1601 give the zero FILETIME.
inline FILETIME unixToFileTime(long long seconds)
{
    if (seconds < -kFileTimeEpochOffset) return {};
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + kFileTimeEpochOffset) * 10000000ULL;
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}
