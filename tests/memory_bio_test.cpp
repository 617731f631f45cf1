// The one way the stand-ins hand a buffer and its length to OpenSSL.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"
#include "win32/windows.h"

namespace {

TEST(MemoryBio, LengthsAboveIntMaxAreRefusedNeverReadAsText)
{
    // Three bytes without a terminator: a length taken as negative would make
    // OpenSSL measure them as a C string and read past them. The BIO is never
    // read here, so no size below needs its memory.
    const unsigned char bytes[3] = {'a', 'b', 'c'};
    const std::size_t intMax = INT_MAX;
    const std::size_t uint32Max = UINT32_MAX;
    struct Case {
        std::size_t length;
        bool accepted;
    } cases[] = {
        {0, true},
        {3, true},
        {intMax - 1, true},
        {intMax, true},
        {intMax + 1, false},  // 2^31: INT_MIN as an int
        {intMax + 2, false},
        {uint32Max - 1, false},
        {uint32Max, false},  // -1 as an int
        {uint32Max + 1, false},  // 0 as an int
        {uint32Max + 4, false},
        {SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        SetLastError(ERROR_SUCCESS);
        Owned<BIO, BIO_free> bio(memoryBio(bytes, c.length));
        if (c.accepted) {
            ASSERT_NE(bio, nullptr);
            EXPECT_EQ(BIO_ctrl_pending(bio.get()), c.length);
            continue;
        }
        EXPECT_EQ(bio, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_NE(std::string(GetLastErrorDetail()).find(std::to_string(c.length) + " bytes are more than"),
                  std::string::npos)
            << GetLastErrorDetail();
    }
}

TEST(MemoryBio, ReadsBackWhatItWasGiven)
{
    const std::string text("a\0b", 3);
    Owned<BIO, BIO_free> bio(memoryBio(text.data(), text.size()));
    ASSERT_NE(bio, nullptr);
    char back[8] = {};
    EXPECT_EQ(BIO_read(bio.get(), back, sizeof back), 3);
    EXPECT_EQ(std::string(back, 3), text);
    Owned<BIO, BIO_free> empty(memoryBio(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(BIO_ctrl_pending(empty.get()), 0u);
}

}  // namespace
