// Process and console services: the command line and writes to a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "win32/wide_text.h"
#include "win32/windows.h"

namespace {

// A standard handle is the address of one of these three entries, which hold descriptors 0, 1 and
// 2. asStdHandle recognizes a HANDLE only by that address.
struct StdHandle {
    int fd;
};
StdHandle stdHandles[3] = {{0}, {1}, {2}};


// Quotes one argument so that the splitting rules below give it back.
std::wstring quoteArgument(const std::wstring& arg)
{
    // A non-empty argument with no blank and no quote comes back unchanged, because backslashes
    // are literal unless a quote follows them. Otherwise the argument is quoted. For example,
    // `x"y` becomes `"x\"y"`, and `a b\` becomes `"a b\\"` because trailing backslashes are
    // doubled before the closing quote. An empty argument becomes `""`, so it stays in the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// The program name is read up to the first blank, or between quotes with no
// escapes, so a quoted name cannot hold a quote: there it becomes U+FFFD, and
// the arguments after it are still split as they were given.
std::wstring quoteProgramName(std::wstring name)
{
    // A name that starts with a quote is quoted even when it has no blanks, because the splitter
    // would otherwise read that quote as an opening quote.
    if (!name.empty() && name.front() != L'"' && name.find_first_of(L" \t") == std::wstring::npos) return name;
    std::replace(name.begin(), name.end(), L'"', L'\uFFFD');
    return L"\"" + name + L"\"";
}

std::wstring buildCommandLine()
{
    // The arguments come NUL-separated, each followed by a NUL, so start = end + 1 moves past the
    // end after the last one. An empty argument between two NULs yields an empty string, which
    // quoteArgument turns into "".
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    std::size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        // Arguments are read as UTF-8, and malformed bytes become U+FFFD in the conversion.
        const std::wstring arg = utf8ToWide(raw.substr(start, end - start));
        if (!first) line += L' ';
        line += first ? quoteProgramName(arg) : quoteArgument(arg);
        first = false;
        start = end + 1;
    }
    return line;
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Undoes buildCommandLine's quoting. A blank ends an argument only outside quotes, and a quote
// toggles quoting without being kept.
std::vector<std::wstring> splitCommandLine(const wchar_t* p)
{
    std::vector<std::wstring> args;
    // The program name: up to the first blank, or between quotes, no escapes.
    std::wstring program;
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) program += *p;
        // An unclosed quote takes the program name to the end of the line.
        if (*p == L'"') ++p;
    } else {
        for (; *p && !isBlank(*p); ++p) program += *p;
    }
    args.push_back(program);

    for (;;) {
        while (isBlank(*p)) ++p;
        if (!*p) break;
        std::wstring arg;
        bool quoted = false;
        while (*p && (quoted || !isBlank(*p))) {
            if (*p == L'\\') {
                std::size_t count = 0;
                while (*p == L'\\') {
                    ++count;
                    ++p;
                }
                // An even count leaves the quote unconsumed, so the next pass uses it to toggle
                // quoting. For example, three backslashes and a quote give one backslash and a
                // literal quote.
                if (*p == L'"') {
                    // 2n backslashes + quote: n backslashes, quote toggles;
                    // 2n+1: n backslashes and a literal quote.
                    arg.append(count / 2, L'\\');
                    if (count % 2) {
                        arg += L'"';
                        ++p;
                    }
                } else {
                    arg.append(count, L'\\');
                }
                continue;
            }
            if (*p == L'"') {
                if (quoted && p[1] == L'"') {  // "" inside quotes is a literal quote
                    arg += L'"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

const StdHandle* asStdHandle(HANDLE handle)
{
    for (auto& h : stdHandles)
        if (handle == &h) return &h;
    return nullptr;
}

}  // namespace

LPWSTR GetCommandLineW()
{
    // Built once, on the first call, and kept in a static so the returned pointer stays valid for
    // the rest of the process.
    static std::wstring line = buildCommandLine();
    return line.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs)
{
    if (!numArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    if (!commandLine || !*commandLine) {
        // An empty command line gives the program's own path.
        char path[4096];
        // readlink writes no NUL, so its count sets the length, and on failure the path is empty.
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        args.push_back(utf8ToWide(std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0)));
    } else {
        args = splitCommandLine(commandLine);
    }
    // One block: the pointer array (NULL-terminated), then the strings.
    std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : args) bytes += (a.size() + 1) * sizeof(wchar_t);
    // The pointer array comes first, so the block is the array itself and one LocalFree releases
    // the strings too. Example on a 64-bit build with 4-byte wchar_t: "a" and "bc" need 3*8 + 2*4
    // + 3*4 = 44 bytes.
    auto* block = static_cast<LPWSTR*>(LocalAlloc(0, bytes));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        block[i] = text;
        std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(wchar_t));
        text += args[i].size() + 1;
    }
    block[args.size()] = nullptr;
    *numArgs = static_cast<int>(args.size());
    return block;
}

// Text is always converted to UTF-8 on write, so only that code page is accepted and nothing
// changes.
BOOL SetConsoleOutputCP(UINT codePage) { return codePage == CP_UTF8 ? TRUE : FALSE; }

HANDLE GetStdHandle(DWORD stdHandle)
{
    switch (stdHandle) {
    case STD_INPUT_HANDLE: return &stdHandles[0];
    case STD_OUTPUT_HANDLE: return &stdHandles[1];
    case STD_ERROR_HANDLE: return &stdHandles[2];
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
}

DWORD GetFileType(HANDLE file)
{
    const StdHandle* h = asStdHandle(file);
    struct stat st {};
    // Only the three standard handles are known. Success resets the last error, so
    // FILE_TYPE_UNKNOWN with ERROR_SUCCESS means a descriptor of no listed kind rather than a
    // failure.
    if (!h || ::fstat(h->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD length, LPDWORD written, LPVOID /*reserved*/)
{
    const StdHandle* h = asStdHandle(console);
    if (!h || (!buffer && length)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The conversion calls take an int length, so longer buffers are refused before any unit is
    // read.
    if (length > static_cast<DWORD>(std::numeric_limits<int>::max())) {
        SetLastErrorDetail(ERROR_INVALID_PARAMETER, "more UTF-16 units than one console write takes");
        return FALSE;
    }
    // The units as wide characters: the code-page conversion joins their
    // surrogate pairs and replaces lone halves.
    const auto* units = static_cast<const std::uint16_t*>(buffer);
    const std::wstring wide(units, units + length);
    std::string text;
    if (length) {
        // The first call asks for the byte count and the second fills text. A failing count leaves
        // text empty, so nothing is written.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
    std::size_t done = 0;
    // Loops over partial writes and retries a write that a signal interrupted. A failed or
    // zero-byte write ends with ERROR_INVALID_HANDLE and written set to 0.
    while (done < text.size()) {
        const ssize_t n = ::write(h->fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            if (written) *written = 0;
            return FALSE;
        }
        done += static_cast<std::size_t>(n);
    }
    // written counts the UTF-16 units taken, not the bytes written.
    if (written) *written = length;
    return TRUE;
}
