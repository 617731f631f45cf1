// The personal store as files: a certificate file (DER or PEM, or anything)
// and its key link, read through the store, described as the host sees
// them and looked up by thumbprint; the same bytes added to a memory store
// as a certificate and as a revocation list.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cryptoapi/wincrypt.h"
#include "frame/crypto_pro_plugin.h"
#include "fuzz_check.h"
#include "scratch_store.h"

namespace {

ScratchStore* store = nullptr;

void write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes as a certificate and as a CRL of a memory store.
void addToMemoryStore(const std::string& bytes)
{
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    FUZZ_CHECK(memory != nullptr);
    const auto* p = reinterpret_cast<const BYTE*>(bytes.data());
    const auto length = static_cast<DWORD>(bytes.size());
    PCCERT_CONTEXT added = nullptr;
    if (CertAddEncodedCertificateToStore(memory, X509_ASN_ENCODING, p, length, CERT_STORE_ADD_ALWAYS, &added)) {
        FUZZ_CHECK(added != nullptr && added->cbCertEncoded > 0);
        CertFreeCertificateContext(added);
    }
    CertAddEncodedCRLToStore(memory, X509_ASN_ENCODING, p, length, CERT_STORE_ADD_ALWAYS, nullptr);
    CertCloseStore(memory, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keepOffTheNetwork();
    static ScratchStore scratch(false);
    store = &scratch;
    return 0;
}

// Input: the certificate file, then "--keyprov--" and the key link's bytes
// (no link without the separator).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CryptoProPlugin plugin;
    static unsigned long long round = 0;
    const std::string input = fuzzBytes(data, size);
    const std::size_t cut = input.find("--keyprov--");
    const std::string certificate = input.substr(0, cut);
    // A new name each time: the store keeps what it read by file.
    const std::string name = store->root() + "/MY/" + std::to_string(++round);
    write(name + ".cer", certificate);
    if (cut != std::string::npos) write(name + ".keyprov", input.substr(cut + 11));

    for (bool usable : {false, true}) {
        for (const auto& info : plugin.getCertificates(usable)) {
            const std::string id = info->getNickName().toStr();
            FUZZ_CHECK(id.size() == 40);
            const auto again = plugin.getCertificate(id.c_str());
            FUZZ_CHECK(again && again->getNickName().toStr() == id);
        }
    }
    addToMemoryStore(certificate);
    ::unlink((name + ".cer").c_str());
    ::unlink((name + ".keyprov").c_str());
    return 0;
}
