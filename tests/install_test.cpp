// The build installed into a temporary prefix, into a DESTDIR and as the
// Debian package of scripts/package.sh: the programs run from there, find
// the plug-in and the catalogues relative to themselves, and no installed
// file names the build or source folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "signing_world.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::TempDir;

testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

// The user's environment, without anything that points into the build tree.
ProcessResult run(const std::vector<std::string>& argv,
                  std::map<std::string, std::optional<std::string>> env = {})
{
    env.emplace("DADODIZOZ_AVOVEDA", "1");
    env.emplace("LANGUAGE", std::nullopt);
    env.emplace("VEXILCSP_PLUGIN_PATH", std::nullopt);
    env.emplace("VEXILCSP_LOCALE_DIR", std::nullopt);
    env.emplace("LD_LIBRARY_PATH", std::nullopt);
    return testsupport::runProcess(argv, env);
}

// Installed files whose bytes contain `text`.
std::vector<std::string> filesContaining(const std::string& root, const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        if (testsupport::readFile(entry.path()).find(text) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

class Installation : public testing::Test {
protected:
    // Signs the sample with the programs under prefix and checks the result
    // with them; also the Russian catalogue and the provider report.
    void runInstalledPrograms(const std::string& prefix)
    {
        SCOPED_TRACE(prefix);
        const std::string bin = prefix + "/bin/";
        ASSERT_TRUE(testsupport::fileExists(bin + "pdfhost-sign"));

        const auto info = run({bin + "pdfhost-info"});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("5.0.13000"), std::string::npos) << info.out;

        const auto usage = run({bin + "vexilcsp-tool", "--help"}, {{"LANGUAGE", "ru"}});
        EXPECT_NE(usage.out.find("Использование:"), std::string::npos) << usage.out << usage.err;

        const std::string signedFile = dir / "signed.pdf";
        std::remove(signedFile.c_str());
        const auto sign = run({bin + "pdfhost-sign", "--cert", signer, "--stamp", "1:300,60,200,80", dir / "in.pdf",
                               signedFile});
        ASSERT_EQ(sign.status, 0) << sign.err;
        const auto verify = run({bin + "pdfhost-verify", signedFile});
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("valid"), std::string::npos) << verify.out;
    }

    void expectNoBuildPaths(const std::string& root)
    {
#ifdef VEXILCSP_TEST_SANITIZED
        // UndefinedBehaviorSanitizer keeps each source file's name as the
        // compiler was given it; such a build is never shipped.
        static_cast<void>(root);
        return;
#endif
        for (const auto& path : {std::string(VEXILCSP_TEST_BUILD_DIR), testsupport::sourceDir()})
            EXPECT_EQ(filesContaining(root, path), std::vector<std::string> {}) << "installed files name " << path;
    }

    void SetUp() override
    {
        const auto made = run({testsupport::binDir() + "/make_sample_pdf", dir / "in.pdf"});
        ASSERT_EQ(made.status, 0) << made.err;
        signer = world().thumbprint("csp/MY/01-gost256.cer");
    }

    TempDir dir;
    testsupport::SigningStore store {world(), {"csp/MY/01-gost256.cer"}};
    std::string signer;
};

TEST_F(Installation, IntoAPrefixThenMovedElsewhere)
{
    const std::string prefix = dir / "prefix";
    const auto install = run({VEXILCSP_TEST_CMAKE, "--install", VEXILCSP_TEST_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    expectNoBuildPaths(prefix);
    runInstalledPrograms(prefix);
    for (const char* page : {"pdfhost-sign.1", "pdfhost-verify.1", "pdfhost-info.1", "vexilcsp-tool.1"})
        EXPECT_TRUE(testsupport::fileExists(prefix + "/share/man/man1/" + page)) << page;

    // Relocatable: nothing refers to where it was installed.
    const std::string moved = dir / "elsewhere";
    fs::rename(prefix, moved);
    runInstalledPrograms(moved);
}

TEST_F(Installation, IntoADestdir)
{
    const std::string destdir = dir / "stage";
    const auto install = run({VEXILCSP_TEST_CMAKE, "--install", VEXILCSP_TEST_BUILD_DIR}, {{"DESTDIR", destdir}});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    expectNoBuildPaths(destdir);
    runInstalledPrograms(destdir + VEXILCSP_TEST_INSTALL_PREFIX);
}

TEST_F(Installation, DebianPackageUnpacked)
{
    const auto package = run({testsupport::sourceDir() + "/scripts/package.sh", "--build-dir",
                              VEXILCSP_TEST_BUILD_DIR, "--output-dir", dir / "package"});
    ASSERT_EQ(package.status, 0) << package.out << package.err;
    std::string deb = package.out.substr(0, package.out.size() - 1);  // the last line
    deb = deb.substr(deb.find_last_of('\n') + 1);
    ASSERT_TRUE(deb.size() > 4 && deb.compare(deb.size() - 4, 4, ".deb") == 0) << package.out;

    const auto depends = run({"dpkg-deb", "-f", deb, "Depends"});
    EXPECT_NE(depends.out.find("libengine-gost-openssl"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libpoppler"), std::string::npos) << depends.out;
    EXPECT_EQ(depends.out.find("-dev"), std::string::npos) << depends.out;

    const std::string root = dir / "root";
    const auto unpack = run({"dpkg-deb", "-x", deb, root});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    expectNoBuildPaths(root);
    runInstalledPrograms(root + "/usr");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
