// vexilcsp-common: small services shared by the plug-in and the tool.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Folder of the message catalogues, or "" when none is found. Callers bind
// their text domain only to a non-empty result.
std::string findLocaleDir();

// One line "<prefix><label>: <value>" on standard output.
void dump(const char* prefix, const char* label, const char* value);
void dump(const char* prefix, const char* label, bool value);
void dump(const char* prefix, const char* label, int value);

// One line "<message>: <detail>" on standard error ("<message>" alone when
// the detail is empty).
void dumpErrorMsg(const std::string& message, const std::string& detail);

// Assign the message (with the code in hexadecimal) to *out; a null out is
// ignored so that callers can pass an optional error pointer unchecked.
void storeErrorMsg(const std::string& message, std::string* out);
void storeErrorMsg(const std::string& message, unsigned int code, std::string* out);

// "dd.mm.yyyy hh:mm:ss - dd.mm.yyyy hh:mm:ss" in local time.
std::string termToStr(long long notBefore, long long notAfter);

// Environment facts; "" when the fact cannot be had.
std::string getMachineId();
std::string getProductId();
void getOsInfo(std::string& name, std::string& version);

// HTTP POST of body (application/json) to baseUrl + path; returns the reply
// body and sets status to the HTTP status, or 0 when no answer came.
// $VEXILCSP_ACCOUNT_URL, when set, replaces baseUrl.
std::string makePostRequest(const std::string& baseUrl, const std::string& path, const std::string& body, int& status);

// A JSON object whose members keep the order in which they were set.
class JsonParser {
public:
    static std::unique_ptr<JsonParser> create();
    virtual ~JsonParser() = default;
    virtual void setStr(const char* key, const char* value) = 0;
    virtual void setStr(const char* key, const std::string& value) = 0;
    virtual std::string toStr() const = 0;
};

// True when $VEXILCSP_DEBUG is set to anything but "" or "0".
bool isDebugMode();

class RectSize {
public:
    RectSize(double width, double height) : width_(width), height_(height) {}
    // Null when either side is not positive: nothing could be drawn.
    bool isNull() const { return !(width_ > 0) || !(height_ > 0); }
    double width() const { return width_; }
    double height() const { return height_; }
    // "W x H unit", e.g. "709 x 290 px".
    std::string toStr(const char* unit) const;

private:
    double width_;
    double height_;
};

// Two upper-case hexadecimal digits per byte, in byte order.
std::string bytesToHex(const std::vector<unsigned char>& bytes);
// Trimmed, inner runs of white space folded into one blank.
std::string formatPersonName(const std::string& name);
std::string stripString(const std::string& text);
// Wide text (UTF-32 units, surrogate pairs joined) to UTF-8; null gives "".
std::string wstringToUtf8(const wchar_t* text);

namespace vexilcsp_detail {
inline bool insertBraces(std::string& text, const char* value)
{
    if (value == nullptr) return false;  // placeholder stays
    const auto pos = text.find("{}");
    if (pos == std::string::npos) return false;
    text.replace(pos, 2, value);
    return true;
}
inline bool insertBraces(std::string& text, const std::string& value) { return insertBraces(text, value.c_str()); }
inline bool insertBraces(std::string& text, int value) { return insertBraces(text, std::to_string(value)); }
}  // namespace vexilcsp_detail

// Replaces each "{}" in turn by the next argument. Every step searches the
// text produced so far from its start, so a "{}" inside an inserted value is
// filled by the next argument. A null C string leaves its placeholder.
template <class... Args>
std::string formatBraces(std::string_view pattern, const Args&... args)
{
    std::string text(pattern);
    (vexilcsp_detail::insertBraces(text, args), ...);
    return text;
}
