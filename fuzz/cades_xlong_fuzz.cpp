// CAdES-X Long Type 1 verification with structure-aware mutation: the seed is
// a real X Long Type 1 signature over a fixed content, and the mutator
// changes its unsigned attributes (time-stamps, references, values) as
// DER-encoded attributes, dropping, repeating or rewriting one at a time,
// while the signed part stays intact and the signature still verifies.
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "cades_content.h"
#include "frame/crypto_pro_plugin.h"
#include "fuzz_check.h"
#include "scratch_store.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keepOffTheNetwork();
    static ScratchStore store(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CryptoProPlugin plugin;
    const std::vector<unsigned char> signature(data, data + size);
    const std::vector<unsigned char> content(kSignedContent, kSignedContent + std::strlen(kSignedContent));
    const bool valid = plugin.verify(SignatureType::CAdES_X_Long_Type_1, signature, content);
    if (isDebugMode()) std::fprintf(stderr, "verdict: %s\n", valid ? "valid" : "invalid");
    return 0;
}

#ifdef VEXILCSP_LIBFUZZER
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// The signature with one unsigned attribute of its first signer changed;
// empty when the input is no such signature.
std::vector<unsigned char> mutateUnsignedAttribute(const std::uint8_t* data, std::size_t size, unsigned int seed)
{
    const unsigned char* p = data;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size)));
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    CMS_SignerInfo* signer = signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
    const int count = signer ? CMS_unsigned_get_attr_count(signer) : -1;
    if (count <= 0) return {};
    const int index = static_cast<int>(seed % static_cast<unsigned int>(count));
    X509_ATTRIBUTE* chosen = CMS_unsigned_get_attr(signer, index);
    switch (seed / 7 % 4) {
    case 0:  // dropped
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(signer, index));
        break;
    case 1:  // repeated
        CMS_unsigned_add1_attr(signer, chosen);
        break;
    default: {  // rewritten: its DER mutated and read back
        unsigned char* der = nullptr;
        const int length = i2d_X509_ATTRIBUTE(chosen, &der);
        if (length <= 0) return {};
        std::vector<unsigned char> bytes(der, der + length);
        OPENSSL_free(der);
        bytes.resize(bytes.size() * 2 + 64);
        bytes.resize(LLVMFuzzerMutate(bytes.data(), static_cast<std::size_t>(length), bytes.size()));
        const unsigned char* q = bytes.data();
        Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> changed(d2i_X509_ATTRIBUTE(nullptr, &q, static_cast<long>(bytes.size())));
        if (!changed) return {};
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(signer, index));
        CMS_unsigned_add1_attr(signer, changed.get());
        break;
    }
    }
    unsigned char* out = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &out);
    std::vector<unsigned char> result;
    if (length > 0) result.assign(out, out + length);
    OPENSSL_free(out);
    return result;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    // Now and then a plain mutation, so that the outer structure is tried too.
    if (seed % 8 != 0) {
        const std::vector<unsigned char> mutated = mutateUnsignedAttribute(data, size, seed / 8);
        if (!mutated.empty() && mutated.size() <= maxSize) {
            std::memcpy(data, mutated.data(), mutated.size());
            return mutated.size();
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
#endif
