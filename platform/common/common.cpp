// vexilcsp-common stand-in: environment facts, output helpers and text tools.
#include "vexilcsp/common.h"
#include "win32/module_path.h"
#include "win32/wide_text.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// Returns false for an empty path without calling stat; stat follows symbolic links, so a link to
// a folder counts as a folder.
bool isDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Yields an empty string when the file cannot be opened or is empty; getline drops the line's
// newline.
std::string readFirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

// Value of KEY="..." (or KEY=...) in an os-release style file.
std::string osReleaseValue(const std::string& content, const std::string& key)
{
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // Matching on "KEY=" rather than KEY alone keeps VERSION from matching a VERSION_ID line;
        // the first matching line wins.
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // Quotes go only when both ends carry the same quote mark, so VERSION_ID="22.04" gives
        // 22.04 while a lone leading quote is kept; no escapes inside are undone.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

std::string findLocaleDir()
{
    // The variable wins as it stands, without checking that it names a folder.
    if (const char* dir = std::getenv("VEXILCSP_LOCALE_DIR")) return dir;
    // The prefix's share/locale, seen from this library's own folder.
    const std::string folder = moduleFolder(reinterpret_cast<const void*>(&findLocaleDir));
    // An unknown module folder leaves dir empty, which isDirectory rejects, so the result is
    // empty.
    const std::string dir = folder.empty() ? std::string() : folder + "/" + VEXILCSP_LIB_TO_LOCALE;
    return isDirectory(dir) ? dir : std::string();
}

namespace {

// Control characters shown as escapes, so that a value from a certificate
// can neither start a line of its own nor send commands to the terminal.
// C1 controls (U+0080 to U+009F, as UTF-8) count too; other text is kept.
std::string escapeControls(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Reading p[1] stays inside the string because *p is not the terminator; at the end next
        // is 0, so a trailing 0xC2 is copied unchanged.
        const auto next = static_cast<unsigned char>(p[1]);
        char escape[8] = "";
        if (c == '\n') std::strcpy(escape, "\\n");
        else if (c == '\r') std::strcpy(escape, "\\r");
        else if (c == '\t') std::strcpy(escape, "\\t");
        else if (c < 0x20 || c == 0x7F) std::snprintf(escape, sizeof escape, "\\x%02x", c);
        else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            ++p;
        }
        if (*escape) out += escape;
        else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

void dump(const char* prefix, const char* label, const char* value)
{
    // A null value prints as an empty field rather than crashing printf.
    const std::string shown = escapeControls(value ? value : "");
    std::printf("%s%s: %s\n", prefix ? prefix : "", label ? label : "", shown.c_str());
    std::fflush(stdout);
}

void dump(const char* prefix, const char* label, bool value) { dump(prefix, label, value ? "true" : "false"); }

void dump(const char* prefix, const char* label, int value) { dump(prefix, label, std::to_string(value).c_str()); }

void dumpErrorMsg(const std::string& message, const std::string& detail)
{
    // Flushing stdout first keeps earlier dump output ahead of the error when both streams share a
    // terminal.
    std::fflush(stdout);
    if (detail.empty())
        std::fprintf(stderr, "%s\n", message.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", message.c_str(), detail.c_str());
}

void storeErrorMsg(const std::string& message, std::string* out)
{
    if (out) *out = message;
}

// With code 5, an empty message gives "error 0x00000005", and "open failed" gives "open failed
// (0x00000005)".
void storeErrorMsg(const std::string& message, unsigned int code, std::string* out)
{
    if (!out) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    *out = message.empty() ? std::string("error ") + hex : message + " (" + hex + ")";
}

std::string termToStr(long long notBefore, long long notAfter)
{
    // Each bound is formatted in the local time zone on its own; a bound that cannot be converted
    // shows as "?" while the other still prints.
    auto format = [](long long value) {
        const std::time_t t = static_cast<std::time_t>(value);
        std::tm tm {};
        char text[32];
        if (!localtime_r(&t, &tm) || std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm) == 0)
            return std::string("?");
        return std::string(text);
    };
    return format(notBefore) + " - " + format(notAfter);
}

std::string getMachineId()
{
    const char* path = std::getenv("VEXILCSP_MACHINE_ID_FILE");
    // A missing or unreadable file gives an empty id; surrounding whitespace and the newline are
    // stripped.
    return stripString(readFirstLine(path ? path : "/etc/machine-id"));
}

std::string getProductId() { return "vexilcsp-cryptopro"; }

void getOsInfo(std::string& name, std::string& version)
{
    const char* path = std::getenv("VEXILCSP_OS_RELEASE_FILE");
    std::ifstream in(path ? path : "/etc/os-release");
    // When the file cannot be opened, name and version keep whatever the caller put in them.
    if (!in) return;
    std::stringstream content;
    content << in.rdbuf();
    name = osReleaseValue(content.str(), "NAME");
    version = osReleaseValue(content.str(), "VERSION_ID");
}

bool isDebugMode()
{
    const char* value = std::getenv("VEXILCSP_DEBUG");
    // Unset, empty or "0" means off; any other text, even "false", turns debug mode on.
    return value && *value && std::strcmp(value, "0") != 0;
}

std::string RectSize::toStr(const char* unit) const
{
    std::ostringstream out;
    out << width_ << " x " << height_;
    if (unit && *unit) out << ' ' << unit;
    return out.str();
}

std::string bytesToHex(const std::vector<unsigned char>& bytes)
{
    // Two upper-case digits per byte, high nibble first: {0x0A, 0xFF} gives "0AFF"; an empty
    // vector gives "".
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string stripString(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    // For "  ab \n", first is 2 and last is 3, giving "ab"; all-blank input returned empty above.
    return text.substr(first, last - first + 1);
}

std::string formatPersonName(const std::string& name)
{
    std::string out;
    bool pendingBlank = false;
    // Runs of blanks collapse to one space, so "a\t\tb" becomes "a b"; stripping first means no
    // space is ever added at either end.
    for (char c : stripString(name)) {
        if (std::strchr(" \t\r\n\v\f", c)) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

std::string wstringToUtf8(const wchar_t* text) { return wideToUtf8(text); }
