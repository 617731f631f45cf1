// The GOST provider's context and version parameters. The version is 5.0.13000
// unless $VEXILCSP_CSP_VERSION says otherwise ("none": no provider at all).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptoapi/wincrypt.h"

namespace {

// The version triple each provider handle carries.
struct ProviderContext {
    unsigned major;
    unsigned minor;
    unsigned build;
};

// The environment is read on every acquire. "5.0.13000x" scans four items and "5.0" two, so both
// are refused; %c catches trailing text. Major and minor must fit a byte, since PP_VERSION packs 8
// bits of each. The build has no bound.
bool configuredVersion(ProviderContext& version)
{
    const char* text = std::getenv("VEXILCSP_CSP_VERSION");
    if (!text || !*text) {
        version = {5, 0, 13000};
        return true;
    }
    if (std::strcmp(text, "none") == 0) return false;
    unsigned major = 0, minor = 0, build = 0;
    char extra = 0;
    if (std::sscanf(text, "%u.%u.%u%c", &major, &minor, &build, &extra) != 3 || major > 255 || minor > 255)
        return false;
    version = {major, minor, build};
    return true;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR /*provider*/, DWORD provType, DWORD flags)
{
    if (!prov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ProviderContext version {};
    // A refused version and a wrong provider type report the same error.
    if (provType != PROV_GOST_2012_256 || !configuredVersion(version)) {
        SetLastError(NTE_PROV_TYPE_NOT_DEF);
        return FALSE;
    }
    // Only key-less contexts exist here: keys are reached through certificates.
    if (flags != CRYPT_VERIFYCONTEXT || container) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    *prov = reinterpret_cast<HCRYPTPROV>(new ProviderContext(version));
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags)
{
    const auto* context = reinterpret_cast<const ProviderContext*>(prov);
    // A null handle reports invalid handle. Any other fault reports invalid parameter.
    if (!context || !dataLength || flags != 0) {
        SetLastError(context ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BYTE value[20] = {};
    DWORD size = 0;
    if (param == PP_VERSION) {
        // For 5.0 the word is 0x0500, that is 1280.
        const DWORD word = (context->major << 8) | context->minor;
        std::memcpy(value, &word, 4);  // little-endian, as the platform
        size = 4;
    } else if (param == PP_VERSION_EX) {
        const DWORD build = context->build;
        std::memcpy(value, &build, 4);
        // PP_VERSION_EX is 20 bytes: the build in the first four, the rest zero.
        size = 20;
    } else {
        SetLastError(NTE_BAD_TYPE);
        return FALSE;
    }
    // A null buffer asks only for the size.
    if (!data) {
        *dataLength = size;
        return TRUE;
    }
    // A short buffer gets the needed size back with ERROR_MORE_DATA.
    if (*dataLength < size) {
        *dataLength = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(data, value, size);
    *dataLength = size;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags)
{
    // With bad flags the context is not freed.
    if (!prov || flags != 0) {
        SetLastError(prov ? NTE_BAD_FLAGS : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete reinterpret_cast<ProviderContext*>(prov);
    return TRUE;
}
