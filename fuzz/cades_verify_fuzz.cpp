// CAdES verification of raw bytes as a detached signature over a fixed
// content: the first byte picks the type (CAdES-BES, X Long Type 1, CAdES-T),
// the rest is the signature. The seeds are real signatures that chain to
// the trust store in fuzz/store.
#include <cstring>
#include <vector>

#include "cades_content.h"
#include "frame/crypto_pro_plugin.h"
#include "fuzz_check.h"
#include "scratch_store.h"
#include "vexilcsp/common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keepOffTheNetwork();
    static ScratchStore store(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const SignatureType types[] = {SignatureType::CAdES_BES, SignatureType::CAdES_X_Long_Type_1,
                                          SignatureType::CAdES_T};
    static CryptoProPlugin plugin;
    const std::vector<unsigned char> signature(data + 1, data + size);
    const std::vector<unsigned char> content(kSignedContent, kSignedContent + std::strlen(kSignedContent));
    const bool valid = plugin.verify(types[data[0] % 3], signature, content);
    if (isDebugMode()) std::fprintf(stderr, "verdict: %s\n", valid ? "valid" : "invalid");
    return 0;
}
