/*
 * Converts wide text to and from UTF-8 for callers that work with C buffers. utf16ToUtf8 returns a
 * malloc'ed copy that the caller frees with free. utf8ToUtf16 fills the caller's buffer and cuts
 * the text to fit.
 */
#include "pdfhost/utf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/wide_text.h"
#include "win32/windows.h"

char* utf16ToUtf8(const wchar_t* text, int* len)
{
    if (!text) return nullptr;
    const std::string utf8 = wideToUtf8(text);
    char* out = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    if (len) *len = static_cast<int>(utf8.size());
    return out;
}

int utf8ToUtf16(const char* utf8, wchar_t* out, int maxWide, int maxUtf8)
{
    if (!utf8 || !out || maxWide <= 0) return 0;
    // A negative maxUtf8 reads no bytes. Decoding never gives more wide units than it reads bytes,
    // so a buffer of `bytes` units is always enough. The result is then cut to maxWide - 1 units
    // plus a NUL.
    const int bytes = static_cast<int>(strnlen(utf8, maxUtf8 < 0 ? 0 : static_cast<std::size_t>(maxUtf8)));
    std::wstring wide(static_cast<std::size_t>(bytes), L'\0');
    const int n = bytes ? MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, wide.data(), bytes) : 0;
    const int kept = n < maxWide - 1 ? n : maxWide - 1;
    std::memcpy(out, wide.data(), static_cast<std::size_t>(kept) * sizeof(wchar_t));
    out[kept] = L'\0';
    return kept;
}
