// UTF-8 <-> wide conversion; malformed UTF-8 becomes U+FFFD.
#include <string>

#include "win32/windows.h"

namespace {

// Decodes to code points, one for each well-formed sequence. A bad lead byte, a truncated or
// overlong sequence, a surrogate or a value above 0x10FFFF gives U+FFFD and advances by one byte
// only. Each stray continuation byte that follows then gives its own U+FFFD. Example: C0 80 gives
// two U+FFFD, because 0 is below the two-byte minimum of 0x80.
std::u32string decodeUtf8(const unsigned char* s, std::size_t n)
{
    std::u32string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        // The test n - i <= extra catches a sequence that would run past the end, and it cannot
        // wrap because i < n.
        if (extra < 0 || n - i <= static_cast<std::size_t>(extra)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The table is indexed by extra and holds the smallest code point that may use that many
        // continuation bytes, so longer encodings of smaller values are rejected.
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += extra + 1;
    }
    return out;
}

}  // namespace

// Ignores the flags and accepts only UTF-8. Because wchar_t is 32 bits here, each code point takes
// one unit and no surrogates are produced. The whole input is decoded before the size checks, so a
// buffer that is too small fails with ERROR_INSUFFICIENT_BUFFER and nothing is written to it.
int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR text, int bytes, LPWSTR wide, int wideSize)
{
    if (codePage != CP_UTF8 || !text || bytes < -1 || wideSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminating NUL is counted, so it is decoded into a NUL unit of the output.
    const std::size_t n = bytes == -1 ? std::char_traits<char>::length(text) + 1 : static_cast<std::size_t>(bytes);
    const std::u32string units = decodeUtf8(reinterpret_cast<const unsigned char*>(text), n);
    if (wideSize == 0) return static_cast<int>(units.size());
    if (static_cast<std::size_t>(wideSize) < units.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < units.size(); ++i) wide[i] = static_cast<wchar_t>(units[i]);
    return static_cast<int>(units.size());
}

// Treats the wide units as UTF-16 where they can pair. A high surrogate followed by a low one is
// joined, so D83D DE00 gives 0x1F600 and the bytes F0 9F 98 80. A lone half or a value above
// 0x10FFFF becomes U+FFFD. usedDefaultChar is never set to TRUE.
int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideLength, LPSTR text, int bytes,
                        LPCSTR /*defaultChar*/, BOOL* usedDefaultChar)
{
    if (codePage != CP_UTF8 || !wide || wideLength < -1 || bytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    const std::size_t n =
        wideLength == -1 ? std::char_traits<wchar_t>::length(wide) + 1 : static_cast<std::size_t>(wideLength);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = static_cast<char32_t>(wide[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
            ++i;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // The size query runs the same encoding, so its count matches what a later call writes.
    if (bytes == 0) return static_cast<int>(out.size());
    if (static_cast<std::size_t>(bytes) < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Copies exactly the counted bytes, so the output ends in a NUL only when the input's NUL was
    // counted.
    out.copy(text, out.size());
    return static_cast<int>(out.size());
}
