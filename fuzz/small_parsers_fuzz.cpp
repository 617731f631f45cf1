// The small parsers, each checked against what it must give back: the
// command-line splitter against the platform's quoting of known arguments,
// hexadecimal thumbprints against the bytes they were made from, UTF-8 and
// wide text against each other, formatBraces against its placeholders.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cryptoapi/wincrypt.h"
#include "fuzz_check.h"
#include "pdfhost/utf.h"
#include "vexilcsp/common.h"
#include "win32/wide_text.h"
#include "win32/windows.h"

namespace {

// Windows' quoting of one argument: blanks and quotes inside quotes,
// backslashes doubled where a quote follows them.
std::wstring quote(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::vector<std::wstring> split(const wchar_t* line)
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &count);
    FUZZ_CHECK(argv != nullptr && count >= 1);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    return args;
}

// Arguments (bytes as Latin-1 characters, NUL between them) quoted and split
// again come back unchanged; any text at all splits without harm.
void commandLine(const std::string& input)
{
    const std::wstring raw(input.begin(), input.end());
    split(raw.c_str());

    std::vector<std::wstring> args = {L"program"};
    std::wstring line = L"program";
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        std::wstring arg;
        for (std::size_t i = start; i < end; ++i) arg += static_cast<wchar_t>(static_cast<unsigned char>(input[i]));
        args.push_back(arg);
        line += L" " + quote(arg);
        start = end + 1;
    }
    FUZZ_CHECK(split(line.c_str()) == args);
}

bool hexBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes written as hexadecimal digits (either case) with blanks between
// pairs decode to those bytes; text that is not such hex is refused.
void thumbprint(const std::string& input)
{
    static const char lower[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
    const std::string bytes = input.substr(0, input.size() / 2);
    const std::string shape = input.substr(input.size() / 2);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const unsigned char s = i < shape.size() ? static_cast<unsigned char>(shape[i]) : 0;
        const char* digits = s & 1 ? upper : lower;
        if (s & 2) text += " \t\r\n"[s >> 6];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    std::vector<BYTE> out(bytes.size() + 1);
    DWORD size = static_cast<DWORD>(out.size());
    FUZZ_CHECK(CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_HEX, out.data(), &size, nullptr, nullptr));
    FUZZ_CHECK(size == bytes.size() && std::memcmp(out.data(), bytes.data(), size) == 0);

    // The input itself as text: accepted only when it is hex and blanks.
    const std::string asText(input.c_str());  // up to the first NUL, as the call reads it
    std::size_t digits = 0;
    bool hex = true;
    for (char c : asText) {
        if (hexBlank(c)) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) hex = false;
        ++digits;
    }
    DWORD needed = 0;
    const BOOL ok = CryptStringToBinaryA(input.c_str(), static_cast<DWORD>(input.size()), CRYPT_STRING_HEX, nullptr,
                                         &needed, nullptr, nullptr);
    if (ok) FUZZ_CHECK(hex && needed == digits / 2);
    if (!hex) FUZZ_CHECK(!ok);
}

bool validUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = cp << 6 | (next & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Valid UTF-8 survives the trip through wide text, by both families of
// calls; anything else converts without harm, and bounded buffers are kept.
void utf(const std::string& input)
{
    const std::string text(input.c_str());
    const std::wstring wide = utf8ToWide(text);
    const std::string back = wideToUtf8(wide.c_str());
    if (validUtf8(text)) {
        FUZZ_CHECK(back == text);
        FUZZ_CHECK(wide.size() <= text.size());
    }
    int length = 0;
    char* poppler = utf16ToUtf8(wide.c_str(), &length);
    FUZZ_CHECK(poppler != nullptr && length == static_cast<int>(std::strlen(poppler)));
    if (validUtf8(text)) FUZZ_CHECK(std::string(poppler) == text);
    std::free(poppler);

    const int room = input.empty() ? 1 : static_cast<unsigned char>(input[0]) % 16 + 1;
    std::vector<wchar_t> out(static_cast<std::size_t>(room) + 1, L'\x7F7F');
    const int written = utf8ToUtf16(text.c_str(), out.data(), room, static_cast<int>(text.size()));
    FUZZ_CHECK(written >= 0 && written < room && out[static_cast<std::size_t>(written)] == L'\0');
    FUZZ_CHECK(out[static_cast<std::size_t>(room)] == L'\x7F7F');  // nothing past the room given

    // Any 32-bit units, surrogates and values past Unicode among them.
    std::wstring units;
    for (std::size_t i = 0; i + 4 <= input.size(); i += 4) {
        std::uint32_t unit = 0;
        std::memcpy(&unit, input.data() + i, 4);
        if (unit != 0) units += static_cast<wchar_t>(unit);
    }
    wideToUtf8(units.c_str());
    char* converted = utf16ToUtf8(units.c_str(), nullptr);
    std::free(converted);
}

std::size_t placeholders(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2)) ++count;
    return count;
}

// Arguments without braces fill the first placeholders in turn and appear
// in order; surplus arguments change nothing.
void braces(const std::string& input)
{
    const std::size_t cut1 = input.find('\x01'), cut2 = cut1 == std::string::npos ? cut1 : input.find('\x01', cut1 + 1);
    const std::string pattern = input.substr(0, cut1);
    std::string a = cut1 == std::string::npos ? "a" : input.substr(cut1 + 1, cut2 - cut1 - 1);
    std::string b = cut2 == std::string::npos ? "b" : input.substr(cut2 + 1);
    const int number = static_cast<int>(input.size()) - 1000;
    const std::string any = formatBraces(pattern, a.c_str(), b, number);  // whatever they hold
    (void)any;
    for (auto* arg : {&a, &b}) {
        std::erase_if(*arg, [](char c) { return c == '{' || c == '}' || c == '\0'; });
        if (arg->empty()) *arg = "x";
    }
    const std::string result = formatBraces(pattern, a, b, number);
    const std::size_t before = placeholders(pattern);
    const std::size_t filled = std::min<std::size_t>(before, 3);
    FUZZ_CHECK(placeholders(result) == before - filled);
    const std::string values[] = {a, b, std::to_string(number)};
    std::size_t at = 0;
    for (std::size_t i = 0; i < filled; ++i) {
        at = result.find(values[i], at);
        FUZZ_CHECK(at != std::string::npos);
        at += values[i].size();
    }
    if (before == 0) FUZZ_CHECK(result == pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string input = fuzzBytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: commandLine(input); break;
    case 1: thumbprint(input); break;
    case 2: utf(input); break;
    default: braces(input); break;
    }
    return 0;
}
