// Signing and verification arrive with the CAdES library; until then they fail.
#include "frame/crypto_pro_plugin.h"
#include "vexilcsp/common.h"

// Stub that records the message through storeErrorMsg into error and returns null, so callers get
// no signature.
std::unique_ptr<GooString> CryptoProPlugin::sign(const char*, const std::vector<unsigned char>&, long long,
                                                 std::string* error)
{
    storeErrorMsg("signing is not available", error);
    return nullptr;
}

// Same as sign: reports that signing is not available and returns null.
std::unique_ptr<GooString> CryptoProPlugin::signUsingCadesXLongType1(const char*, const std::vector<unsigned char>&,
                                                                     const wchar_t*, long long, std::string* error)
{
    storeErrorMsg("signing is not available", error);
    return nullptr;
}

// Reports every signature as invalid, whatever its type, signature bytes and data.
bool CryptoProPlugin::verify(SignatureType, const std::vector<unsigned char>&, const std::vector<unsigned char>&)
{
    return false;
}
