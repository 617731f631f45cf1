// The byte-range patch of pdfhost-sign over hand-made file images: where the
// offsets go, their fixed width, and a signature that does not fit.
#include <gtest/gtest.h>

#include <string>

#include "byte_range.h"

namespace {

// An update as Poppler writes it: the value dictionary with the markers and
// a hole of `holeBytes` zero bytes, after `prefix` bytes of original file.
std::string image(std::size_t prefix, std::size_t holeBytes, const std::string& tail = "\nendobj\n%%EOF\n")
{
    return std::string(prefix, 'x') + "<< /ByteRange [0 1111111111 1111111112 1111111113] /Contents <" +
           std::string(holeBytes * 2, '0') + "> >>" + tail;
}

TEST(ByteRange, OffsetsAreWrittenInPlaceWithTheirWidth)
{
    std::string file = image(100, 8);
    const std::size_t size = file.size();
    const auto hole = byterange::patch(file, 100, 8);
    EXPECT_EQ(file.size(), size);  // nothing moves
    EXPECT_EQ(file[hole.start], '<');
    EXPECT_EQ(file[hole.end - 1], '>');
    EXPECT_EQ(hole.end - hole.start, 2u + 16u);
    EXPECT_EQ(hole.capacity(), 8u);
    char expected[80];
    std::snprintf(expected, sizeof expected, "/ByteRange [0 %010zu %010zu %010zu]", hole.start, hole.end,
                  size - hole.end);
    EXPECT_NE(file.find(expected), std::string::npos) << file;

    const auto data = byterange::covered(file, hole);
    EXPECT_EQ(std::string(data.begin(), data.end()), file.substr(0, hole.start) + file.substr(hole.end));
}

// The host keeps the original file apart from the update Poppler appends:
// patching the update alone must give the same bytes and offsets.
TEST(ByteRange, AnUpdateHeldApartIsPatchedAsTheWholeFile)
{
    for (const std::size_t prefix : {std::size_t {0}, std::size_t {1}, std::size_t {100}, std::size_t {12345}}) {
        SCOPED_TRACE(prefix);
        std::string whole = image(prefix, 8);
        std::string update = whole.substr(prefix);
        const auto expected = byterange::patch(whole, prefix, 8);
        const auto hole = byterange::patchUpdate(update, prefix, 8);
        EXPECT_EQ(hole.start, expected.start);
        EXPECT_EQ(hole.end, expected.end);
        EXPECT_EQ(whole.substr(0, prefix) + update, whole);
    }
}

TEST(ByteRange, TheSignatureGoesIntoTheHoleAsHex)
{
    struct Case {
        const char* name;
        std::string signature;
        std::string expectedHole;
    } cases[] = {
        {"exact fit", std::string("\x30\x82\xAB\xFF", 4), "<3082ABFF>"},
        {"shorter: zero padded", std::string("\x01\x0A", 2), "<010A0000>"},
        {"empty", "", "<00000000>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = image(10, 4);
        const auto hole = byterange::patch(file, 10, 4);
        byterange::fill(file, hole, c.signature);
        EXPECT_EQ(file.substr(hole.start, hole.end - hole.start), c.expectedHole);
    }
}

TEST(ByteRange, ASignatureThatDoesNotFitLeavesTheFileAlone)
{
    std::string file = image(10, 4);
    const auto hole = byterange::patch(file, 10, 4);
    const std::string before = file;
    try {
        byterange::fill(file, hole, std::string(5, '\x7F'));
        FAIL() << "a five-byte signature went into four bytes";
    } catch (const byterange::PatchError& e) {
        EXPECT_NE(std::string(e.what()).find("5 bytes, more than the 4 reserved"), std::string::npos) << e.what();
    }
    EXPECT_EQ(file, before);
}

TEST(ByteRange, MissingPiecesAndOversizedFilesAreRefused)
{
    struct Case {
        const char* name;
        std::string file;
        std::size_t from;
        std::size_t holeBytes;
    } cases[] = {
        {"hole of another size", image(10, 4), 10, 5},
        {"hole before the update", image(10, 4), 40, 4},
        {"no markers", "<< /ByteRange [0 1 2 3] /Contents <00000000> >>", 0, 4},
        {"no /ByteRange", "<< /Contents <00000000> 1111111111 1111111112 1111111113 >>", 0, 4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(byterange::patch(c.file, c.from, c.holeBytes), byterange::PatchError);
    }
}

TEST(ByteRange, OffsetsKeepTheMarkersWidth)
{
    EXPECT_EQ(byterange::offsetText(0), "0000000000");
    EXPECT_EQ(byterange::offsetText(1234), "0000001234");
    EXPECT_EQ(byterange::offsetText(9'999'999'999ULL), "9999999999");
    // Eleven digits would spill over the marker into the next number.
    EXPECT_THROW(byterange::offsetText(10'000'000'000ULL), byterange::PatchError);
}

}  // namespace
