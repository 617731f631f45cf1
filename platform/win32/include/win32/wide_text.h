// UTF-8 and wide text for the stand-ins, over the code-page calls.
#pragma once

#include <string>

#include "win32/windows.h"

inline std::wstring utf8ToWide(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    const int n = text.empty() ? 0
                               : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                     wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return wide;
}

// Null or failing text gives "".
inline std::string wideToUtf8(const wchar_t* text)
{
    if (!text || !*text) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
    if (bytes <= 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr) != bytes)
        return {};
    out.pop_back();  // the converted NUL
    return out;
}
