// Poppler's UTF-8/UTF-16 conversions, plus wchar_t forms for the platform's
// wide strings (UTF-32 units here).
#pragma once

#include <UTF.h>

// A new NUL-terminated UTF-8 copy of wide text, released with free; len gets
// its byte count. Null for a null input.
char* utf16ToUtf8(const wchar_t* text, int* len = nullptr);
// Converts at most maxUtf8 bytes of utf8 into out (capacity maxWide WCHARs,
// NUL included); returns the WCHARs written without the NUL.
int utf8ToUtf16(const char* utf8, wchar_t* out, int maxWide, int maxUtf8 = INT_MAX);
