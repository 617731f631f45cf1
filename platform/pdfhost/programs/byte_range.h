// The byte range of a PDF signature: where the /Contents hole is, the
// offsets written over the placeholders, and the signature put in the hole.
// Pure functions over the bytes of the saved file.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace byterange {

// Placeholders of the /ByteRange array's last three numbers, written with the
// signature value and overwritten in place: each offset has exactly this width.
inline constexpr const char* kMarkers[3] = {"1111111111", "1111111112", "1111111113"};
inline constexpr std::size_t kWidth = 10;

// The placeholder was not found, an offset does not fit its width, or the
// signature does not fit the hole.
class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The hexadecimal string "<00...00>" that holds the signature, delimiters included.
struct Hole {
    std::size_t start = 0;  // offset of '<'
    std::size_t end = 0;    // offset just past '>'
    std::size_t capacity() const { return (end - start - 2) / 2; }  // bytes
};

// Finds the hole for holeBytes bytes at or after `from` and writes
// [0 start end size-end] over the markers that follow "/ByteRange".
Hole patch(std::string& file, std::size_t from, std::size_t holeBytes);

// patch() for a file whose first `base` bytes are kept elsewhere: `update`
// holds the rest. The hole and the offsets written are those of the whole file.
Hole patchUpdate(std::string& update, std::size_t base, std::size_t holeBytes);

// An offset as written over a marker: zero-padded to kWidth digits; throws
// when it needs more.
std::string offsetText(unsigned long long offset);

// Everything the signature covers: the file without the hole.
std::vector<unsigned char> covered(const std::string& file, const Hole& hole);

// Writes the signature (raw bytes) into the hole as upper-case hex; the rest
// of the hole stays zero.
void fill(std::string& file, const Hole& hole, const std::string& signature);

// Whether a signature's /ByteRange [0 a b c] fits a file of `size` bytes: it
// covers 0 to a and b to b + c inside the file, and the hole between is
// exactly the hexadecimal /Contents string of `contentsBytes` bytes.
bool rangeFits(const std::vector<long long>& range, const unsigned char* file, long long size,
               std::size_t contentsBytes);

}  // namespace byterange
