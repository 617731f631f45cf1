// The plug-in loaded through the host loader: provider gate, factory, texts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdfhost/loader.h"
#include "test_support.h"
#include "vexilcsp/plugin.h"

namespace {

using testsupport::ScopedEnv;

// Every test leaves the loader empty.
struct LoaderGuard {
    ~LoaderGuard() { killPlugin(); }
};

TEST(ProviderGate, AcceptsOrRefusesByVersion)
{
    struct Case {
        const char* version;
        bool loads;
        const char* error;
    } cases[] = {
        {"5.0.12000", true, ""},
        {"5.0.13000", true, ""},
        {"5.1.12000", true, ""},  // the minor number is not compared
        {"6.0.12000", true, ""},
        {"5.0.11999", false, "min CryptoPro CSP version is 5.0.12000"},
        {"4.0.9975", false, "min CryptoPro CSP version is 5.0.12000"},
        {"4.9.20000", false, "min CryptoPro CSP version is 5.0.12000"},
        {"none", false, "unable to get CryptoPro CSP version"},
    };
    testsupport::useLanguage("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ScopedEnv version("VEXILCSP_CSP_VERSION", c.version);
        LoaderGuard guard;
        std::string error = "previous text";
        PluginHandle* handle = getPlugin(error);
        EXPECT_EQ(handle != nullptr, c.loads);
        EXPECT_EQ(error, c.error);  // assigned, never appended to
    }
}

TEST(ProviderGate, CspInfoNamesTheVersion)
{
    testsupport::useLanguage("");
    ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.13000");
    LoaderGuard guard;
    std::string error;
    ASSERT_NE(getPlugin(error), nullptr) << error;
    EXPECT_EQ(getPlugin()->plugin->getCspInfo(), "CryptoPro CSP 5.0.13000");
    EXPECT_EQ(getPlugin(), getPlugin(error));  // no second load
}

TEST(ProviderGate, TranslatedWithRussianLanguage)
{
    testsupport::useLanguage("ru");
    {
        ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.12000");
        LoaderGuard guard;
        std::string error;
        ASSERT_NE(getPlugin(error), nullptr) << error;
        EXPECT_EQ(getPlugin()->plugin->getCspInfo(), "КриптоПро CSP 5.0.12000");
    }
    {
        ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.11999");
        LoaderGuard guard;
        std::string error;
        EXPECT_EQ(getPlugin(error), nullptr);
        EXPECT_EQ(error, "минимальная версия КриптоПро CSP — 5.0.12000");
    }
    testsupport::useLanguage("");
}

TEST(ProviderGate, RefusalIsTranslatedInAFreshProcess)
{
    // Re-executed, the child has bound no catalogue before it asks: the
    // refusal is the first text the plug-in gives.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("VEXILCSP_CSP_VERSION", "4.0.9975", 1);
            testsupport::useLanguage("ru");
            std::string error;
            const bool refused = getPlugin(error) == nullptr;
            std::fprintf(stderr, "<%s>\n", error.c_str());
            std::exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "<минимальная версия КриптоПро CSP — 5.0.12000>");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(ProviderGate, WorksWithoutCatalogues)
{
    // The binding is process-wide, so check an unbound plug-in in a child.
    EXPECT_EXIT(
        {
            ::setenv("VEXILCSP_LOCALE_DIR", "", 1);
            ::setenv("VEXILCSP_CSP_VERSION", "5.0.12000", 1);
            testsupport::useLanguage("ru");
            std::string error;
            PluginHandle* handle = getPlugin(error);
            const bool ok = handle && handle->plugin->getCspInfo() == "CryptoPro CSP 5.0.12000";
            killPlugin();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProviderGate, UnreadableVersionStillGivesTheName)
{
    // getCspInfo on an object made while the provider was there.
    testsupport::useLanguage("");
    LoaderGuard guard;
    std::string error;
    {
        ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.12000");
        ASSERT_NE(getPlugin(error), nullptr);
    }
    ScopedEnv gone("VEXILCSP_CSP_VERSION", "none");
    EXPECT_EQ(getPlugin()->plugin->getCspInfo(), "CryptoPro CSP ");
}

TEST(Loader, MissingLibraryOrExportsGiveReadableReason)
{
    LoaderGuard guard;
    {
        ScopedEnv path("VEXILCSP_PLUGIN_PATH", "/nonexistent/libvexilcsp-cryptopro.so");
        std::string error;
        EXPECT_EQ(getPlugin(error), nullptr);
        EXPECT_NE(error.find("not found"), std::string::npos) << error;
        EXPECT_NE(error.find("/nonexistent/libvexilcsp-cryptopro.so"), std::string::npos) << error;
    }
    {
        ScopedEnv path("VEXILCSP_PLUGIN_PATH", testsupport::libDir() + "/libvexilwin32.so");
        std::string error;
        EXPECT_EQ(getPlugin(error), nullptr);
        EXPECT_NE(error.find("does not export createPlugin"), std::string::npos) << error;
    }
    {
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "libvexilcsp-cryptopro.so", "not a library");
        ScopedEnv path("VEXILCSP_PLUGIN_PATH", dir / "libvexilcsp-cryptopro.so");
        std::string error;
        EXPECT_EQ(getPlugin(error), nullptr);
        EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    }
    EXPECT_EQ(getPlugin(), nullptr);
}

TEST(Loader, EmptyPathVariableCountsAsUnset)
{
    LoaderGuard guard;
    ScopedEnv path("VEXILCSP_PLUGIN_PATH", "");
    ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.13000");
    std::string error;
    EXPECT_NE(getPlugin(error), nullptr) << error;  // found beside the host library
    EXPECT_EQ(error, "");
}

TEST(Loader, KillWithNothingLoadedDoesNothing)
{
    killPlugin();
    killPlugin();
    EXPECT_EQ(getPlugin(), nullptr);
}

TEST(Factory, ExportsAreUndecoratedAndDeleteIgnoresNull)
{
    // As the host does: GLib types cannot be unloaded with the plug-in.
    void* library = ::dlopen((testsupport::libDir() + "/libvexilcsp-cryptopro.so").c_str(),
                             RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto create = reinterpret_cast<Plugin* (*)(std::string&)>(::dlsym(library, "createPlugin"));
    auto destroy = reinterpret_cast<void (*)(Plugin*)>(::dlsym(library, "deletePlugin"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    destroy(nullptr);

    ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.12000");
    std::string error = "stale";
    Plugin* first = create(error);
    EXPECT_EQ(error, "");
    Plugin* second = create(error);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getCspInfo(), second->getCspInfo());
    destroy(first);
    destroy(second);
    ::dlclose(library);
}

TEST(CrlReport, ThreeZeroLinesInOrder)
{
    testsupport::useLanguage("");
    ScopedEnv version("VEXILCSP_CSP_VERSION", "5.0.12000");
    LoaderGuard guard;
    std::string error;
    ASSERT_NE(getPlugin(error), nullptr);
    testing::internal::CaptureStdout();
    getPlugin()->plugin->updateCrlCache();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Active certificates/all certificates: 0/0\nCRLs refreshed: 0\nCertificates with a problem: 0\n");
}

}  // namespace
