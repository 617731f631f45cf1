// vexilcsp-tool run as a process: usage, dispatch, the plug-in commands,
// console output on a terminal, and the installation events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "http_server.h"
#include "pdfhost/utf.h"
#include "test_support.h"
#include "win32/windows.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using testsupport::ProcessResult;
using Env = std::map<std::string, std::optional<std::string>>;

// The text printed for no arguments and for the help options; the Russian form differs only in the
// heading line.
const std::string kUsage =
    "vexilcsp-tool 21.12.2.1\n\nUsage:\nvexilcsp-tool show-certs\nvexilcsp-tool update-crl-cache\n";
const std::string kUsageRu =
    "vexilcsp-tool 21.12.2.1\n\nИспользование:\nvexilcsp-tool show-certs\nvexilcsp-tool update-crl-cache\n";

std::string tool() { return testsupport::binDir() + "/vexilcsp-tool"; }

// The generated store, English, UTC, no installation events unless asked.
Env baseEnv(Env extra = {})
{
    // Every default can be overridden through extra, and an entry without a value removes the
    // variable in the child, so LANGUAGE and VEXILCSP_CSP_VERSION are absent unless a test sets
    // them.
    Env env = {{"VEXILCSP_CSP_DIR", testsupport::pkiDir() + "/csp"},
               {"LANGUAGE", std::nullopt},
               {"LC_ALL", "C.UTF-8"},
               {"TZ", "UTC"},
               {"VEXILCSP_CSP_VERSION", std::nullopt},
               {"DADODIZOZ_AVOVEDA", "1"}};
    // Entries of extra replace the defaults key by key, e.g. {"LANGUAGE", "ru"} turns the removal
    // into LANGUAGE=ru.
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// The env is passed whole, so a caller's Env replaces baseEnv instead of adding to it; callers
// pass baseEnv(extra) to keep the defaults.
ProcessResult runTool(const std::vector<std::string>& args, Env env = baseEnv())
{
    std::vector<std::string> argv = {tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, env);
}

TEST(ToolDispatch, UsageHelpAndUnknownCommands)
{
    // No arguments print usage with status 1, help flags exit 0 even when a command follows, and
    // commands match case-sensitively, so SHOW-CERTS and help are unknown yet still exit 0 with
    // the message on stderr.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 1, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"-h", "show-certs"}, 0, kUsage, ""},
        {{"SHOW-CERTS"}, 0, "", "Unknown command.\n"},
        {{"help"}, 0, "", "Unknown command.\n"},
    };
    for (const auto& c : cases) {
        // Tags every failure with the case's arguments.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ToolDispatch, RussianUsage)
{
    // Only LANGUAGE changes; LC_ALL stays C.UTF-8 from baseEnv, a locale under which gettext
    // honours LANGUAGE.
    const ProcessResult r = runTool({"--help"}, baseEnv({{"LANGUAGE", "ru"}}));
    EXPECT_EQ(r.out, kUsageRu);
    const ProcessResult unknown = runTool({"x"}, baseEnv({{"LANGUAGE", "ru"}}));
    EXPECT_EQ(unknown.err, "Неизвестная команда.\n");
}

TEST(ToolPluginCommands, NoPluginGivesStatusSix)
{
    // Both plugin commands fail with status 6 and empty stdout when the reported version is one
    // below the minimum or "none"; the case's reason ends a fixed message.
    struct Case {
        const char* version;
        const char* reason;
    } cases[] = {
        {"5.0.11999", "min CryptoPro CSP version is 5.0.12000"},
        {"none", "unable to get CryptoPro CSP version"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"show-certs", "update-crl-cache"}) {
            SCOPED_TRACE(std::string(c.version) + " " + command);
            const ProcessResult r = runTool({command}, baseEnv({{"VEXILCSP_CSP_VERSION", c.version}}));
            EXPECT_EQ(r.status, 6);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("Vexil GOST cryptography plugin is not available: ") + c.reason + "\n");
        }
    }
}

// Splits output into blocks that each start at a line beginning with "- "; any line before the
// first block is reported as a test failure and dropped.
std::vector<std::vector<std::string>> blocks(const std::string& out)
{
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("- ", 0) == 0) result.emplace_back();
        if (result.empty()) ADD_FAILURE() << "line outside a block: " << line;
        else result.back().push_back(line);
    }
    return result;
}

TEST(ToolPluginCommands, ShowCertsListsTheStore)
{
    // The extra words must not change anything; the last check compares this output with a run
    // without them.
    const ProcessResult r = runTool({"show-certs", "ignored", "words"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto list = blocks(r.out);
    // The generated store is expected to give at least six certificates, and each block must open
    // with a 40-character uppercase hexadecimal SHA1.
    ASSERT_GE(list.size(), 6u);
    for (const auto& block : list) {
        const std::string id = block[0].substr(std::string("- SHA1: ").size());
        EXPECT_TRUE(block[0].rfind("- SHA1: ", 0) == 0 && id.size() == 40 &&
                    id.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            << block[0];
    }

    // The lines after the SHA1 line of the first block are compared exactly; the times are in UTC
    // because baseEnv sets TZ.
    EXPECT_EQ(std::vector<std::string>(list[0].begin() + 1, list[0].end()),
              (std::vector<std::string> {"  Serial number: 00A1B2C3", "  Subject name: Иванов Иван Иванович",
                                         "  Subject e-mail: ivanov@example.ru",
                                         "  Validity term: 01.01.2025 00:00:00 - 01.01.2045 00:00:00",
                                         "  Has GOST private key: true"}));
    bool sawRsa = false;
    for (const auto& block : list) {
        // block[2] is the subject line, after the SHA1 line and the serial number.
        if (block[2] == "  Subject name: RSA Signer") {
            sawRsa = true;
            EXPECT_EQ(block.back(), "  Has GOST private key: false");
        }
        if (block[2] == "  Subject name: Без ключа") {
            // Without an e-mail the block has five lines: SHA1, serial, subject, validity and key.
            EXPECT_EQ(block.size(), 5u);  // no e-mail line
            EXPECT_EQ(block.back(), "  Has GOST private key: false");
        }
    }
    EXPECT_TRUE(sawRsa);
    EXPECT_EQ(runTool({"show-certs"}).out, r.out);
}

TEST(ToolPluginCommands, ShowCertsInRussian)
{
    const ProcessResult r = runTool({"show-certs"}, baseEnv({{"LANGUAGE", "ru"}}));
    const auto list = blocks(r.out);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(std::vector<std::string>(list[0].begin() + 1, list[0].end()),
              (std::vector<std::string> {"  Серийный номер: 00A1B2C3", "  Владелец: Иванов Иван Иванович",
                                         "  Электронная почта владельца: ivanov@example.ru",
                                         "  Срок действия: 01.01.2025 00:00:00 - 01.01.2045 00:00:00",
                                         "  Есть закрытый ключ ГОСТ: true"}));
}

TEST(ToolPluginCommands, EmptyAndMissingStores)
{
    // A TestStore has the four empty folders, so the store opens but lists nothing; a bare folder
    // makes the opening fail with code 2 before the same message. Status is 0 in both cases.
    testsupport::TestStore empty;
    ProcessResult r = runTool({"show-certs"}, baseEnv({{"VEXILCSP_CSP_DIR", empty.root()}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No certificates found.\n");

    testsupport::TempDir missing;
    r = runTool({"show-certs"}, baseEnv({{"VEXILCSP_CSP_DIR", missing.path()}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "CertOpenStore() failed: 2.\nNo certificates found.\n");

    r = runTool({"show-certs"}, baseEnv({{"VEXILCSP_CSP_DIR", empty.root()}, {"LANGUAGE", "ru"}}));
    EXPECT_EQ(r.err, "Сертификаты не найдены.\n");
}

TEST(ToolPluginCommands, UpdateCrlCacheReport)
{
    // The generated store gives zero certificates; the Russian run checks that all three report
    // lines are translated.
    ProcessResult r = runTool({"update-crl-cache"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Active certificates/all certificates: 0/0\nCRLs refreshed: 0\nCertificates with a problem: 0\n");
    r = runTool({"update-crl-cache"}, baseEnv({{"LANGUAGE", "ru"}}));
    EXPECT_EQ(r.out,
              "Действующие сертификаты/все сертификаты: 0/0\nОбновлено списков отзыва: 0\nСертификаты с проблемами: 0\n");
}

// Exercises the CommandLineToArgvW of win32/windows.h: blanks and tabs separate words, backslashes
// are literal unless a quote follows, 2n backslashes plus a quote give n backslashes and toggle
// quoting, 2n+1 give n and a literal quote, and "" inside quotes gives one quote.
TEST(ToolArgumentsTest, SplittingFollowsThePlatformRules)
{
    struct Case {
        const wchar_t* line;
        std::vector<std::string> args;
    } cases[] = {
        {L"prog a b", {"prog", "a", "b"}},
        {L"\"C:\\Program Files\\x.exe\" \"a b\"  c", {"C:\\Program Files\\x.exe", "a b", "c"}},
        {L"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {L"p \"a\\\\\" b", {"p", "a\\", "b"}},
        {L"p a\\\\b", {"p", "a\\\\b"}},
        {L"p \"Привет мир\" Ёж", {"p", "Привет мир", "Ёж"}},
        {L"p \"\" x", {"p", "", "x"}},
        {L"p \"a\"\"b\"", {"p", "a\"b"}},
        {L"p\ta\t\"b c\"d", {"p", "a", "b cd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        int count = 0;
        // The whole array is released with one LocalFree after its strings have been copied out.
        LPWSTR* wide = CommandLineToArgvW(c.line, &count);
        ASSERT_NE(wide, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) {
            // Each converted string is copied into got and then released with free.
            char* utf8 = utf16ToUtf8(wide[i], nullptr);
            got.emplace_back(utf8);
            std::free(utf8);
        }
        LocalFree(wide);
        EXPECT_EQ(got, c.args);
    }
}

TEST(ToolArgumentsTest, ArgumentsReachMainAsTyped)
{
    // The expected output puts each argument in brackets on its own line, so an empty argument
    // shows as [] and trailing backslashes or a tab stay visible.
    const std::vector<std::string> args = {"Привет мир", "quote\"inside", "back\\slash\\", "\\\"", "",
                                           "tab\there",  "ends\\\\",       "Ёлка ёлка"};
    std::vector<std::string> argv = {testsupport::binDir() + "/args_echo"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = testsupport::runProcess(argv);
    std::string want;
    for (const auto& a : args) want += "[" + a + "]\n";
    EXPECT_EQ(r.out, want);
}

TEST(ToolArgumentsTest, ProgramNamesWithQuotesAndBlanksKeepTheArguments)
{
    // The program name cannot carry a quote through the platform's quoting
    // when it also needs quotes; the arguments after it must still arrive.
    testsupport::TempDir dir;
    const std::vector<std::string> args = {"--help", "two words", "q\"uote"};
    std::string want;
    for (const auto& a : args) want += "[" + a + "]\n";
    // Each name becomes a symlink to args_echo in a fresh folder, so the program path itself
    // carries quotes, blanks or a tab while the arguments stay the same; every name must give
    // status 0 and the same output.
    for (const std::string name : {"plain", "with blank", "quote\"inside", "\"leading", "quote\" and blank", "\"",
                                   "trailing\"", "tab\there"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::symlink((testsupport::binDir() + "/args_echo").c_str(), (dir / name).c_str()), 0);
        std::vector<std::string> argv = {dir / name};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = testsupport::runProcess(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
}

TEST(ConsoleWriter, TerminalOutputIsBufferedByLines)
{
    // On a raw pseudo-terminal out is exactly what console_probe wrote, with no carriage returns
    // added, including the last piece that has no line feed.
    const ProcessResult r = testsupport::runInTerminal({testsupport::binDir() + "/console_probe"});
    const std::string want = "<A>partial line, Привет\n<B>" + std::string(3000, 'x') + "<C>" +
                             std::string(4095, 'y') + "<D><E>tail without a line feed";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
}

TEST(ConsoleWriter, TerminalAndRedirectedTextAreTheSameUtf8)
{
    // The Russian usage must arrive byte for byte the same on a terminal and through a pipe.
    const ProcessResult terminal = testsupport::runInTerminal({tool(), "--help"}, baseEnv({{"LANGUAGE", "ru"}}));
    EXPECT_EQ(terminal.out, kUsageRu);
    const ProcessResult redirected = runTool({"--help"}, baseEnv({{"LANGUAGE", "ru"}}));
    EXPECT_EQ(redirected.out, kUsageRu);
}

TEST(ConsoleWriter, ErrorConsoleWithRedirectedOutput)
{
    // Standard output to a file, standard error on the terminal.
    testsupport::TempDir dir;
    const Env env = baseEnv({{"LANGUAGE", "ru"}});
    // SHOW-CERTS is unknown, so only the error appears, on the terminal, and the file stays empty;
    // the -h run below reverses this.
    ProcessResult r = testsupport::runInTerminal({tool(), "SHOW-CERTS"}, env, dir / "out.txt");
    EXPECT_EQ(r.out, "Неизвестная команда.\n");  // through the console path
    EXPECT_EQ(testsupport::readFile(dir / "out.txt"), "");
    // The file is truncated on each run, so its contents come from this second run alone.
    r = testsupport::runInTerminal({tool(), "-h"}, env, dir / "out.txt");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::readFile(dir / "out.txt"), kUsageRu);
}

class InstallStats : public testing::Test {
protected:
    // Each test gets a fresh folder holding the os-release and machine-id files that statsEnv
    // points the tool at.
    void SetUp() override
    {
        testsupport::writeFile(dir / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
        testsupport::writeFile(dir / "machine-id", "abc123\n");
    }
    Env statsEnv(const std::string& url)
    {
        // baseEnv sets DADODIZOZ_AVOVEDA to 1; here it is removed, and the offline case below sets
        // it empty and expects no request.
        return baseEnv({{"DADODIZOZ_AVOVEDA", std::nullopt},
                        {"VEXILCSP_ACCOUNT_URL", url},
                        {"VEXILCSP_OS_RELEASE_FILE", dir / "os-release"},
                        {"VEXILCSP_MACHINE_ID_FILE", dir / "machine-id"}});
    }
    testsupport::TempDir dir;
};

TEST_F(InstallStats, EachEventPostsOneMessage)
{
    // Each flag maps to one type code in the JSON body; an unknown flag still posts one message,
    // with an empty type, besides printing the unknown-command error.
    struct Case {
        const char* arg;
        const char* type;
        const char* err;
    } cases[] = {
        {"--install", "INS", ""},
        {"--update", "UPD", ""},
        {"--remove", "DEL", ""},
        {"--bogus", "", "Unknown command.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // A new server per case keeps request counts from adding up across cases.
        HttpServer server([](const HttpRequest&) { return HttpReply {200, "application/json", "{}"}; });
        const ProcessResult r = runTool({c.arg}, statsEnv(server.url()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/api/v1/stat");
        // The body is compared byte for byte, so field order and the absence of spaces are part of
        // the expectation.
        EXPECT_EQ(requests[0].body, std::string(R"({"machine_id":"abc123","type":")") + c.type +
                                        R"(","product":"vexilcsp-cryptopro","product_version":"21.12.2.1",)"
                                        R"("os":"Debian GNU/Linux","os_version":"12"})");
    }
}

TEST_F(InstallStats, FactsThatAreNotUtf8AreSentReplaced)
{
    // Each invalid byte becomes one U+FFFD: \xff and \xfe in the name, and the lone lead byte \xc3
    // ending the version.
    testsupport::writeFile(dir / "os-release", "NAME=\"Debian \xff\xfeGNU/Linux\"\nVERSION_ID=\"12\xc3\"\n");
    // The literal is split so the hex escape \x81 does not swallow the digits 123 that follow it.
    testsupport::writeFile(dir / "machine-id", "abc\x80\x81" "123\n");
    HttpServer server([](const HttpRequest&) { return HttpReply {200, "application/json", "{}"}; });
    const ProcessResult r = runTool({"--install"}, statsEnv(server.url()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(requests[0].body, R"({"machine_id":"abc)" + bad + bad + R"(123","type":"INS",)"
                                R"("product":"vexilcsp-cryptopro","product_version":"21.12.2.1",)"
                                R"("os":"Debian )" + bad + bad + R"(GNU/Linux","os_version":"12)" + bad + R"("})");
}

TEST_F(InstallStats, OfflineMissingFactsAndFailingServers)
{
    // One server that always answers 500 serves all four runs, so its request count builds up:
    // none after the first two runs, one after the third.
    HttpServer server([](const HttpRequest&) { return HttpReply {500, "text/plain", "broken"}; });

    Env offline = statsEnv(server.url());
    // With DADODIZOZ_AVOVEDA empty nothing is sent and nothing printed.
    offline["DADODIZOZ_AVOVEDA"] = "";
    ProcessResult r = runTool({"--remove"}, offline);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(server.requests().empty());

    // Without VERSION_ID the message comes out in Russian although baseEnv removes LANGUAGE, and
    // no request is made.
    testsupport::writeFile(dir / "no-version", "NAME=\"Debian GNU/Linux\"\n");
    Env noVersion = statsEnv(server.url());
    noVersion["VEXILCSP_OS_RELEASE_FILE"] = dir / "no-version";
    r = runTool({"--install"}, noVersion);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Не удалось получить информацию об окружении.\n");
    EXPECT_TRUE(server.requests().empty());

    // A 500 answer is taken silently, and the status stays 0.
    r = runTool({"--update"}, statsEnv(server.url()));  // the server answers 500
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(server.requests().size(), 1u);

    // A port nothing listens on makes the connection fail, which is likewise silent with status 0.
    r = runTool({"--update"}, statsEnv("http://127.0.0.1:" + std::to_string(testsupport::unusedPort())));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
