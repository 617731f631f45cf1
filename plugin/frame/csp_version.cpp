/*
 * Reads the CryptoPro provider's version through a verify-only GOST 2012-256 context and checks it
 * against a minimum of major 5 and build 12000. queryCspVersion does the reading, checkCspVersion
 * turns it into the plug-in's gate with a translated reason, and cspVersionString formats it for
 * display. The provider context lives only inside queryCspVersion's inner block, and
 * ProviderContext releases it whichever way that block exits, so no early return leaks it.
 */
#include "frame/csp_version.h"

#include <cstdint>
#include <cstring>

#include "cryptoapi/wincrypt.h"
#include "frame/messages.h"

namespace {

constexpr int kMinMajor = 5;
constexpr int kMinBuild = 12000;

// The provider context, released (flags 0) however the query ends.
class ProviderContext {
public:
    ProviderContext() = default;
    ProviderContext(const ProviderContext&) = delete;
    ProviderContext& operator=(const ProviderContext&) = delete;
    ~ProviderContext()
    {
        if (handle) CryptReleaseContext(handle, 0);
    }
    // A value of 0 means nothing was acquired, so the destructor skips the release.
    HCRYPTPROV handle = 0;
};

}  // namespace

bool queryCspVersion(int& major, int& minor, int& build)
{
    BYTE word[4] = {};
    BYTE record[20] = {};
    {
        ProviderContext prov;
        // CRYPT_VERIFYCONTEXT needs no key container; the context is used only to ask for provider
        // parameters.
        if (!CryptAcquireContextA(&prov.handle, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT))
            return false;
        DWORD length = sizeof word;
        if (!CryptGetProvParam(prov.handle, PP_VERSION, word, &length, 0)) return false;
        length = sizeof record;
        if (!CryptGetProvParam(prov.handle, PP_VERSION_EX, record, &length, 0)) return false;
    }

    // The PP_VERSION word holds the minor number in its first byte and the major in its second:
    // bytes {0x00, 0x05} read as 5.0.
    major = word[1];
    minor = word[0];
    // The build is the record's first four bytes, least significant first: {0xE0, 0x2E, 0, 0}
    // gives 0x2EE0, which is 12000.
    std::uint32_t buildWord = static_cast<std::uint32_t>(record[0]) | static_cast<std::uint32_t>(record[1]) << 8 |
                              static_cast<std::uint32_t>(record[2]) << 16 | static_cast<std::uint32_t>(record[3]) << 24;
    build = static_cast<int>(buildWord);
    return true;
}

bool checkCspVersion(std::string& error)
{
    int major = 0, minor = 0, build = 0;
    if (!queryCspVersion(major, minor, build)) {
        error = tr("unable to get CryptoPro CSP version");
        return false;
    }
    // The build is compared on its own; the minor number does not count.
    if (major >= kMinMajor && build >= kMinBuild) {
        error.clear();
        return true;
    }
    error = tr("min CryptoPro CSP version is 5.0.12000");
    return false;
}

std::string cspVersionString()
{
    int major = 0, minor = 0, build = 0;
    if (!queryCspVersion(major, minor, build)) return {};
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}
