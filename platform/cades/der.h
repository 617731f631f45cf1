// A small DER writer for the CAdES attributes that OpenSSL has no type for.
#pragma once

#include <cstdint>
#include <vector>

namespace der {

using Bytes = std::vector<unsigned char>;

inline Bytes tlv(unsigned char tag, const Bytes& content)
{
    Bytes out {tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes length;
        for (std::size_t v = n; v; v >>= 8) length.insert(length.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes sequence(const Bytes& content) { return tlv(0x30, content); }
inline Bytes octetString(const Bytes& content) { return tlv(0x04, content); }
// [n] EXPLICIT
inline Bytes explicitTag(unsigned n, const Bytes& content) { return tlv(static_cast<unsigned char>(0xA0 | n), content); }

// Content of a DER element without its tag and length; empty if malformed.
inline Bytes contentOf(const Bytes& element)
{
    if (element.size() < 2) return {};
    std::size_t header = 2;
    std::size_t length = element[1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || element.size() < 2 + count) return {};
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | element[2 + i];
        header += count;
    }
    if (element.size() != header + length) return {};
    return Bytes(element.begin() + static_cast<std::ptrdiff_t>(header), element.end());
}

}  // namespace der

namespace der {

// One element read by Reader: its tag (first identifier octet) and content.
struct Element {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    std::size_t length = 0;
    const unsigned char* start = nullptr;  // the whole element, header included
    std::size_t size = 0;

    Bytes bytes() const { return Bytes(start, start + size); }
    Bytes contentBytes() const { return Bytes(content, content + length); }
};

// Walks the elements of a DER content one by one (definite lengths only).
class Reader {
public:
    Reader(const unsigned char* data, std::size_t length) : p_(data), end_(data + length) {}
    explicit Reader(const Element& element) : Reader(element.content, element.length) {}

    bool atEnd() const { return p_ >= end_; }

    // The next element; false when what is left is not a whole element.
    bool next(Element& element)
    {
        if (end_ - p_ < 2 || (p_[0] & 0x1F) == 0x1F) return false;  // no multi-octet tags here
        element.tag = p_[0];
        std::size_t length = p_[1];
        const unsigned char* content = p_ + 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 4 || static_cast<std::size_t>(end_ - content) < count) return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | content[i];
            content += count;
        }
        if (static_cast<std::size_t>(end_ - content) < length) return false;
        element.start = p_;
        element.content = content;
        element.length = length;
        p_ = content + length;
        element.size = static_cast<std::size_t>(p_ - element.start);
        return true;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// A small non-negative INTEGER's value, or -1.
inline long smallInteger(const Element& element)
{
    if (element.tag != 0x02 || element.length == 0 || element.length > 2 || (element.content[0] & 0x80)) return -1;
    long value = 0;
    for (std::size_t i = 0; i < element.length; ++i) value = (value << 8) | element.content[i];
    return value;
}

}  // namespace der
