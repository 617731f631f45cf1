// CAdES-BES signing (chain check with cached CRLs included) and verification
// with a GOST R 34.10-2012 256-bit key, beside OpenSSL's CMS_sign and
// CMS_verify (with the chain and CRL check) over the same key and data.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_store.h"
#include "cryptoapi/openssl_support.h"
#include "frame/crypto_pro_plugin.h"
#include "vexilcsp/deleter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Subject common name that signerId() looks for among the plug-in's certificates.
constexpr const char* kSignerName = "Иванов Иван Иванович";
// CMS_PARTIAL makes CMS_sign return an unfinished structure. CMS_add1_signer adds the signer to
// it, and CMS_final then hashes the content. CMS_CADES adds the signing-certificate attribute
// CAdES-BES needs.
constexpr unsigned kCmsFlags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES | CMS_PARTIAL;

// A missing file gives an empty vector, which the d2i readers below turn into a null object.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Owned<X509, X509_free> readCertificate(const std::string& path)
{
    const Bytes der = readFile(path);
    const unsigned char* p = der.data();
    return Owned<X509, X509_free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Owned<X509_CRL, X509_CRL_free> readCrl(const std::string& path)
{
    const Bytes der = readFile(path);
    const unsigned char* p = der.data();
    return Owned<X509_CRL, X509_CRL_free>(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

// Returns the nickname of the first certificate whose subject CN is kSignerName, or an empty
// string when none matches.
std::string signerId()
{
    CryptoProPlugin plugin;
    for (const auto& info : plugin.getCertificates(true))
        if (info->getSubjectInfo().commonName == kSignerName) return info->getNickName().toStr();
    return {};
}

// What the raw baseline holds in memory: the signer's key and certificate,
// and a verification store with the root, the intermediate and their CRLs.
struct RawMaterial {
    RawMaterial()
    {
        const BenchStore& store = BenchStore::instance();
        ensureGostEngine();
        signer = readCertificate(store.dir() + "/csp/MY/01-gost256.cer");
        Owned<BIO, BIO_free> keyFile(BIO_new_file(store.keyFile("gost256").c_str(), "r"));
        key.reset(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
        md = EVP_get_digestbyname("md_gost12_256");
        trusted.reset(X509_STORE_new());
        // The store takes its own reference to the root, so the temporary can free its copy at the
        // end of this statement.
        X509_STORE_add_cert(trusted.get(), readCertificate(store.dir() + "/csp/ROOT/root.cer").get());
        // With CRL_CHECK_ALL set below, X509_verify_cert needs a CRL for every certificate in the
        // chain, not only the end one, so both the root's and the intermediate's CRLs go in.
        for (const char* crl : {"root", "ca"})
            X509_STORE_add_crl(trusted.get(), readCrl(store.dir() + "/crl/" + crl + ".crl").get());
        X509_STORE_set_flags(trusted.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        untrusted.reset(sk_X509_new_null());
        // release() hands the intermediate to the stack, and freeStack frees it.
        sk_X509_push(untrusted.get(), readCertificate(store.dir() + "/csp/CA/ca.cer").release());
        if (!signer || !key || !md || !trusted || !untrusted) {
            std::fprintf(stderr, "benchmark set-up: the raw signing material cannot be read\n");
            std::exit(2);
        }
    }

    // Frees each certificate on the stack, then the stack itself.
    static void freeStack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

    Owned<X509, X509_free> signer;
    Owned<EVP_PKEY, EVP_PKEY_free> key;
    const EVP_MD* md = nullptr;
    Owned<X509_STORE, X509_STORE_free> trusted;
    Owned<STACK_OF(X509), freeStack> untrusted;
};

// Read on the first call and shared by every later rawSign and rawVerify.
const RawMaterial& raw()
{
    static RawMaterial material;
    return material;
}

Bytes rawSign(const Bytes& data)
{
    const RawMaterial& m = raw();
    Owned<BIO, BIO_free> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kCmsFlags));
    if (!cms || !CMS_add1_signer(cms.get(), m.signer.get(), m.key.get(), m.md, kCmsFlags) ||
        CMS_final(cms.get(), in.get(), nullptr, kCmsFlags) != 1)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    // A length of 0 or less leaves the vector empty, which the benchmark reports as a failed
    // signature.
    Bytes result(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return result;
}

// CMS_verify for the signature, then X509_verify_cert for the signer's chain
// with the CRLs: the two checks the plug-in's verification makes.
bool rawVerify(const Bytes& signature, const Bytes& data)
{
    const RawMaterial& m = raw();
    const unsigned char* p = signature.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    Owned<BIO, BIO_free> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    bool ok = cms && CMS_verify(cms.get(), nullptr, nullptr, in.get(), nullptr,
                                CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    if (ok) {
        // A new stack over certificates the CMS keeps.
        Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_free(s); }> signers(CMS_get0_signers(cms.get()));
        Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
        // Exactly one signer is accepted. The intermediate comes from the untrusted stack and the
        // root from the trusted store.
        ok = signers && sk_X509_num(signers.get()) == 1 && ctx &&
             X509_STORE_CTX_init(ctx.get(), m.trusted.get(), sk_X509_value(signers.get(), 0), m.untrusted.get()) &&
             X509_verify_cert(ctx.get()) == 1;
    }
    // Empties OpenSSL's error queue, so failures from one call do not pile up over the iterations.
    ERR_clear_error();
    return ok;
}

// The signature the plug-in makes, so that both sides verify the same bytes.
Bytes ourSignature(const Bytes& data)
{
    // Makes the store exist, and sets VEXILCSP_CSP_DIR, before the plug-in is made.
    BenchStore::instance();
    CryptoProPlugin plugin;
    std::string error;
    auto signature = plugin.sign(signerId().c_str(), data, 0, &error);
    if (!signature) {
        std::fprintf(stderr, "benchmark set-up: signing failed: %s\n", error.c_str());
        std::exit(2);
    }
    return Bytes(signature->c_str(), signature->c_str() + signature->getLength());
}

std::string sizeName(std::size_t size)
{
    // Below 1 MiB the size is named in KiB: 1024 gives "1 KiB" and 16 << 20 gives "16 MiB".
    return size < (1u << 20) ? std::to_string(size >> 10) + " KiB" : std::to_string(size >> 20) + " MiB";
}

void registerBenchmarks()
{
    // 1 KiB and 16 MiB, each signed and verified on both sides over the same bytes of 0x5A.
    for (const std::size_t size : {std::size_t {1} << 10, std::size_t {16} << 20}) {
        registerPair(
            "sign " + sizeName(size),
            [size](benchmark::State& state) {
                // Store set-up, and its environment variable, comes before the plug-in is made.
                BenchStore::instance();
                CryptoProPlugin plugin;
                const std::string id = signerId();
                const Bytes data(size, 0x5A);
                plugin.sign(id.c_str(), data, 0, nullptr);  // the steady state of a process that signs again
                for (auto _ : state) {
                    std::string error;
                    auto signature = plugin.sign(id.c_str(), data, 0, &error);
                    if (!signature) state.SkipWithError(error.c_str());
                    benchmark::DoNotOptimize(signature);
                }
                // Turns the timing into bytes per second.
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
            },
            [size](benchmark::State& state) {
                const Bytes data(size, 0x5A);
                for (auto _ : state) {
                    // The first call loads the raw material through raw().
                    Bytes signature = rawSign(data);
                    if (signature.empty()) state.SkipWithError("CMS_sign failed");
                    benchmark::DoNotOptimize(signature);
                }
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
            });

        registerPair(
            "verify " + sizeName(size),
            [size](benchmark::State& state) {
                BenchStore::instance();
                CryptoProPlugin plugin;
                const Bytes data(size, 0x5A);
                const Bytes signature = ourSignature(data);
                for (auto _ : state)
                    if (!plugin.verify(SignatureType::CAdES_BES, signature, data)) state.SkipWithError("not valid");
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
            },
            [size](benchmark::State& state) {
                const Bytes data(size, 0x5A);
                // Both sides verify the signature the plug-in made, and it is made before the
                // timed loop.
                const Bytes signature = ourSignature(data);
                for (auto _ : state)
                    if (!rawVerify(signature, data)) state.SkipWithError("CMS_verify refused the signature");
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
            });
    }
}

}  // namespace

VEXILCSP_BENCH_MAIN(registerBenchmarks)
