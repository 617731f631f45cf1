// The common services: text helpers, JSON order, HTTP posting.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vexilcsp/common.h"

namespace {

TEST(FormatBraces, FillsPlaceholdersInTurn)
{
    // Typing the null as const char* selects the C-string overload; a bare nullptr would have a
    // different type.
    const char* nullText = nullptr;
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {formatBraces("{}/{}", 7, 12), "7/12"},
        {formatBraces("{}/{}", -1, 3), "-1/3"},
        {formatBraces("{} (DPI {})", "709 x 290 px", 200), "709 x 290 px (DPI 200)"},
        // A "{}" inside an inserted string is filled by the next argument.
        {formatBraces("a{}c", "[{}]", "b"), "a[b]c"},
        // A null string leaves its placeholder for the next argument.
        {formatBraces("{}-{}", nullText, "x"), "x-{}"},
        // Surplus arguments change nothing.
        {formatBraces("{}", 1, 2, 3), "1"},
        {formatBraces("none", "x"), "none"},
        {formatBraces("{}{}"), "{}{}"},
        {formatBraces("{}", std::string("text")), "text"},
        {formatBraces("{}", -2147483647 - 1), "-2147483648"},
    };
    // Each case was formatted when the array was built, so the loop only compares.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A code is appended as eight uppercase hexadecimal digits in parentheses. Empty text gives "error
// 0x…" instead, and a null output pointer is ignored in both overloads.
TEST(StoreErrorMsg, AssignsAndIgnoresNull)
{
    std::string out = "old text";
    storeErrorMsg("no data to sign", &out);
    EXPECT_EQ(out, "no data to sign");
    storeErrorMsg("the certificate has expired", 0x800B0101u, &out);
    EXPECT_EQ(out, "the certificate has expired (0x800B0101)");
    storeErrorMsg("", 0x80092013u, &out);
    EXPECT_EQ(out, "error 0x80092013");
    storeErrorMsg("ignored", nullptr);
    storeErrorMsg("ignored", 5u, nullptr);
}

TEST(TextHelpers, StripHexAndNames)
{
    // Spaces, tabs, CR and LF are removed at both ends, so a string of only these becomes empty.
    EXPECT_EQ(stripString(" \t text\r\n"), "text");
    EXPECT_EQ(stripString(" \r\n"), "");
    EXPECT_EQ(bytesToHex({0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(bytesToHex({}), "");
    // Runs of spaces and tabs inside the name collapse to one space, and the ends are trimmed.
    EXPECT_EQ(formatPersonName("  Иванов   Иван \t Иванович "), "Иванов Иван Иванович");
    EXPECT_EQ(formatPersonName(""), "");
    EXPECT_EQ(wstringToUtf8(L"Тест ✓ \U0001F600"), "Тест ✓ \xF0\x9F\x98\x80");
    const wchar_t surrogates[] = {0xD83D, 0xDE00, 0};
    // A UTF-16 surrogate pair must combine into the same four-byte sequence as the code point
    // written directly in the previous check.
    EXPECT_EQ(wstringToUtf8(surrogates), "\xF0\x9F\x98\x80");
    EXPECT_EQ(wstringToUtf8(nullptr), "");
}

TEST(RectSizeTest, NullAndText)
{
    // A size is null when either side is not positive: a width of 0 and a height of -1 both count.
    EXPECT_TRUE(RectSize(0, 10).isNull());
    EXPECT_TRUE(RectSize(10, -1).isNull());
    EXPECT_FALSE(RectSize(709, 290).isNull());
    EXPECT_EQ(RectSize(709, 290).toStr("px"), "709 x 290 px");
}

TEST(JsonParserTest, KeepsMemberOrderAndEscapes)
{
    // Members come out in the order they were set, not sorted. The quote and the newline are
    // escaped.
    auto json = JsonParser::create();
    json->setStr("machine_id", "m");
    json->setStr("type", std::string("INS"));
    json->setStr("a", "\"quoted\"\n");
    json->setStr("os", "Debian GNU/Linux");
    EXPECT_EQ(json->toStr(), R"({"machine_id":"m","type":"INS","a":"\"quoted\"\n","os":"Debian GNU/Linux"})");
}

TEST(JsonParserTest, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // Each invalid byte becomes one U+FFFD (EF BF BD): 0xFF and 0xFE give two, and the truncated
    // 0xC3 at the end gives one.
    auto json = JsonParser::create();
    json->setStr("machine_id", std::string("ab\xff\xfe" "cd"));
    json->setStr("os", std::string("Debian \xc3"));  // cut inside a character
    json->setStr("ok", "Привет");
    EXPECT_EQ(json->toStr(), "{\"machine_id\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd\",\"os\":\"Debian \xEF\xBF\xBD\","
                             "\"ok\":\"Привет\"}");
}

TEST(Dump, OneCallIsOneLineWhateverTheValueHolds)
{
    struct Case {
        std::string value;
        std::string shown;
    } cases[] = {
        {"Иванов Иван", "Иванов Иван"},
        {"Name\n- SHA1: 0000000000000000000000000000000000000000", "Name\\n- SHA1: 0000000000000000000000000000000000000000"},
        {"red \x1b[31mtext\x1b[0m", "red \\x1b[31mtext\\x1b[0m"},
        {"a\rb\tc\x7f" "d\x01", "a\\rb\\tc\\x7f" "d\\x01"},
        {"csi \xc2\x9b" "2J, nel \xc2\x85", "csi \\u009b" "2J, nel \\u0085"},
        {"back\\slash \xc2\xa0nbsp", "back\\slash \xc2\xa0nbsp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testing::internal::CaptureStdout();
        dump("  ", "Subject name", c.value.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "  Subject name: " + c.shown + "\n");
    }
}

TEST(Environment, FactsFromFiles)
{
    testsupport::TempDir dir;
    // Only NAME and VERSION_ID are read, with their quotes removed; PRETTY_NAME is ignored.
    testsupport::writeFile(dir / "os-release", "PRETTY_NAME=\"x\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    testsupport::writeFile(dir / "machine-id", "0123456789abcdef\n");
    testsupport::ScopedEnv osFile("VEXILCSP_OS_RELEASE_FILE", dir / "os-release");
    testsupport::ScopedEnv idFile("VEXILCSP_MACHINE_ID_FILE", dir / "machine-id");
    std::string name, version;
    getOsInfo(name, version);
    EXPECT_EQ(name, "Debian GNU/Linux");
    EXPECT_EQ(version, "12");
    // The machine id comes back without its trailing newline.
    EXPECT_EQ(getMachineId(), "0123456789abcdef");

    // When the release file is missing, both outputs are set to empty.
    testsupport::ScopedEnv missing("VEXILCSP_OS_RELEASE_FILE", dir / "absent");
    std::string name2, version2;
    getOsInfo(name2, version2);
    EXPECT_EQ(name2, "");
    EXPECT_EQ(version2, "");
}

TEST(TermToStr, LocalCalendarTime)
{
    // Under UTC the period reads as written: 1,577,836,800 is 2020-01-01 00:00:00 and
    // 1,609,459,199 is one second before 2021.
    testsupport::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(termToStr(1577836800, 1609459199), "01.01.2020 00:00:00 - 31.12.2020 23:59:59");
}

TEST(PostRequest, UnreachableServerGivesStatusZero)
{
    // Status starts at 123, so the test shows it is overwritten with 0 and not just left alone.
    int status = 123;
    // The account URL points at an unused local port, and the ".invalid" host argument is reserved
    // and never resolves, so no request can connect.
    testsupport::ScopedEnv url("VEXILCSP_ACCOUNT_URL", "http://127.0.0.1:" + std::to_string(testsupport::unusedPort()));
    EXPECT_EQ(makePostRequest("https://unused.invalid", "/api/v1/stat", "{}", status), "");
    EXPECT_EQ(status, 0);
}

}  // namespace
