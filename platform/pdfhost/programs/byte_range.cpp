/*
 * Locates the signature hole in a saved PDF, writes the /ByteRange offsets over their fixed-width
 * markers, and later fills the hole with the signature. Offsets are written at exactly kWidth
 * digits, so no byte moves and hole positions found earlier stay valid. Any missing text, offset
 * too wide or signature too large throws PatchError.
 */
#include "byte_range.h"

#include <cstdio>
#include <vector>

#include "host_program.h"
#include "vexilcsp/common.h"

namespace byterange {

namespace {

// Throws instead of returning npos, so callers never handle a missing match.
std::size_t find(const std::string& file, const std::string& what, std::size_t from)
{
    const std::size_t at = file.find(what, from);
    if (at == std::string::npos) throw PatchError(tr("the signature placeholder is missing from the update"));
    return at;
}

// The patch of `text`, which starts at offset `base` of the file and ends it.
Hole patchText(std::string& text, std::size_t from, std::size_t base, std::size_t holeBytes)
{
    // Two hex digits per byte plus the delimiters: 4 bytes give "<00000000>", 10 characters.
    std::string placeholder(holeBytes * 2 + 2, '0');
    placeholder.front() = '<';
    placeholder.back() = '>';
    Hole hole;
    hole.start = find(text, placeholder, from);
    hole.end = hole.start + placeholder.size();
    // Since text ends the file, the third value is what follows the hole: base 100, start 20, end
    // 30, size 50 give 120, 130 and 20.
    const unsigned long long offsets[] = {base + hole.start, base + hole.end, text.size() - hole.end};
    // Each marker is searched after the previous one, so they must appear in order after
    // "/ByteRange".
    std::size_t at = find(text, "/ByteRange", from);
    for (int i = 0; i < 3; ++i) {
        at = find(text, kMarkers[i], at);
        text.replace(at, kWidth, offsetText(offsets[i]));
    }
    return {base + hole.start, base + hole.end};
}

}  // namespace

Hole patch(std::string& file, std::size_t from, std::size_t holeBytes) { return patchText(file, from, 0, holeBytes); }

Hole patchUpdate(std::string& update, std::size_t base, std::size_t holeBytes)
{
    return patchText(update, 0, base, holeBytes);
}

std::string offsetText(unsigned long long offset)
{
    char digits[32];
    // snprintf returns the full digit count, so an offset of 10000000000 or more gives 11 and is
    // refused.
    const int n = std::snprintf(digits, sizeof digits, "%0*llu", static_cast<int>(kWidth), offset);
    if (n != static_cast<int>(kWidth))
        throw PatchError(
            format(tr("the file is too large to sign: offset %llu does not fit in %zu digits"), offset, kWidth));
    return digits;
}

std::vector<unsigned char> covered(const std::string& file, const Hole& hole)
{
    std::vector<unsigned char> data;
    data.reserve(file.size() - (hole.end - hole.start));
    data.insert(data.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(hole.start));
    data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(hole.end), file.end());
    return data;
}

void fill(std::string& file, const Hole& hole, const std::string& signature)
{
    if (signature.size() > hole.capacity())
        throw PatchError(format(tr("the signature takes %zu bytes, more than the %zu reserved; give a larger "
                                   "--target-size"),
                                signature.size(), hole.capacity()));
    const std::string hex = bytesToHex(std::vector<unsigned char>(signature.begin(), signature.end()));
    // Writing starts after '<' and is never longer than the zeros there, so the file size and the
    // '>' stay put.
    file.replace(hole.start + 1, hex.size(), hex);
}

bool rangeFits(const std::vector<long long>& r, const unsigned char* file, long long size, std::size_t contentsBytes)
{
    // The hole must begin with '<' at a, end with '>' just before b, and hold exactly two hex
    // digits per byte: for 4 bytes, a 100 needs b 110.
    return r.size() == 4 && r[0] == 0 && r[1] > 0 && r[2] > r[1] && r[2] <= size && r[3] >= 0 && r[3] <= size - r[2] &&
           file[static_cast<std::size_t>(r[1])] == '<' && file[static_cast<std::size_t>(r[2] - 1)] == '>' &&
           static_cast<unsigned long long>(r[2] - r[1] - 2) == static_cast<unsigned long long>(contentsBytes) * 2;
}

}  // namespace byterange
