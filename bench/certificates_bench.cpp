// Listing a personal store of 1,000 and 10,000 certificates through the
// plug-in, beside OpenSSL reading, parsing and hashing the same files.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_store.h"
#include "cryptoapi/openssl_support.h"
#include "frame/crypto_pro_plugin.h"
#include "vexilcsp/deleter.h"

namespace {

namespace fs = std::filesystem;

// Prints the reason and ends the process with status 2, so no benchmark runs against a store that
// was only partly made.
[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "benchmark set-up: %s\n", why);
    std::exit(2);
}

// Makes one GOST R 34.10-2012 256-bit key with parameter set A; each call result is checked, and
// any failure ends the process. The generated store signs every certificate with this one key and
// puts it in every certificate, so building 10,000 files costs a single key generation.
Owned<EVP_PKEY, EVP_PKEY_free> gostKey()
{
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1)
        fail("no GOST key");
    return Owned<EVP_PKEY, EVP_PKEY_free>(key);
}

// A store root whose MY/ holds count GOST certificates (fixed dates), one
// file each, as an administrator would install them.
class GeneratedStore {
public:
    explicit GeneratedStore(int count)
    {
        char pattern[] = "/tmp/vexilcsp-bench-store-XXXXXX";
        if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
        root_ = pattern;
        fs::create_directories(root_ + "/MY");
        // Comes before gostKey() and the md_gost12_256 lookup, both of which name GOST algorithms.
        ensureGostEngine();
        const auto key = gostKey();
        const EVP_MD* md = EVP_get_digestbyname("md_gost12_256");
        Owned<X509_NAME, X509_NAME_free> issuer(X509_NAME_new());
        X509_NAME_add_entry_by_txt(issuer.get(), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Тестовый УЦ"), -1, -1, 0);
        // Certificates differ only in serial and subject: i = 42 gives serial 1042 and a CN ending
        // in 42. Issuer, organisation, dates and key are shared by all.
        for (int i = 0; i < count; ++i) {
            Owned<X509, X509_free> x509(X509_new());
            const std::string cn = "Пользователь " + std::to_string(i);
            X509_set_version(x509.get(), X509_VERSION_3);
            ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1000 + i);
            X509_set_issuer_name(x509.get(), issuer.get());
            X509_NAME* subject = X509_get_subject_name(x509.get());
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                       -1, -1, 0);
            X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>("ООО «Ромашка»"), -1, -1, 0);
            ASN1_TIME_set_string(X509_getm_notBefore(x509.get()), "20250101000000Z");
            ASN1_TIME_set_string(X509_getm_notAfter(x509.get()), "20450101000000Z");
            X509_set_pubkey(x509.get(), key.get());
            if (!X509_sign(x509.get(), key.get(), md)) fail("cannot sign a certificate");
            char name[32];
            // %05d zero-pads the index, so i = 7 gives /MY/00007.cer and names sort in creation
            // order; 10,000 files need at most 00000 to 09999, well inside 32 bytes.
            std::snprintf(name, sizeof name, "/MY/%05d.cer", i);
            Owned<BIO, BIO_free> out(BIO_new_file((root_ + name).c_str(), "wb"));
            if (!out || i2d_X509_bio(out.get(), x509.get()) != 1) fail("cannot write a certificate");
        }
        // Without this wait, every timed listing would reread files still newer than the time
        // step, which is not the long-lived store being measured.
        settle();
    }
    ~GeneratedStore() { fs::remove_all(root_); }

    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Keeps one store per count for the whole process. The ours and baseline benchmarks of a count
// share the same files, and a benchmark function that is run several times does not regenerate
// them. The map is destroyed at exit, and each store then removes its folder.
const GeneratedStore& storeOf(int count)
{
    static std::map<int, std::unique_ptr<GeneratedStore>> stores;
    auto& store = stores[count];
    if (!store) store = std::make_unique<GeneratedStore>(count);
    return *store;
}

// The floor: list the folder, read each file, parse it and take its SHA-1.
std::size_t parseAndHash(const std::string& folder)
{
    // Only .cer entries are kept, and sorting fixes the read order, whatever order the directory
    // listing returns.
    std::vector<std::string> files;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".cer") files.push_back(item.path().string());
    std::sort(files.begin(), files.end());
    std::size_t parsed = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const unsigned char* p = der.data();
        Owned<X509, X509_free> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        unsigned char sha1[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // A file is counted only if it both parses and hashes. The caller sees any failure as a
        // count below the expected one.
        if (x509 && X509_digest(x509.get(), EVP_sha1(), sha1, &length)) ++parsed;
    }
    return parsed;
}

void registerBenchmarks()
{
    // Each count yields the pair "getCertificates 1000/ours" and "getCertificates 1000/baseline",
    // then the same for 10000.
    for (const int count : {1000, 10000}) {
        registerPair(
            "getCertificates " + std::to_string(count),
            [count](benchmark::State& state) {
                // Points the plug-in at this count's generated root before the plug-in is made.
                setenv("VEXILCSP_CSP_DIR", storeOf(count).root().c_str(), 1);
                CryptoProPlugin plugin;
                plugin.getCertificates(false);  // the steady state of a process that lists again
                for (auto _ : state) {
                    const auto certificates = plugin.getCertificates(false);
                    // Any listing with more or fewer entries than count marks the benchmark as
                    // failed.
                    if (certificates.size() != static_cast<std::size_t>(count))
                        state.SkipWithError("the store did not list every certificate");
                }
                // Gives certificates per second: 50 iterations over 1,000 certificates record
                // 50,000 items.
                state.SetItemsProcessed(state.iterations() * count);
            },
            [count](benchmark::State& state) {
                const std::string folder = storeOf(count).root() + "/MY";
                // An untimed first pass, like the first listing on the ours side, so the timed
                // passes read files that were already read once.
                parseAndHash(folder);
                for (auto _ : state)
                    if (parseAndHash(folder) != static_cast<std::size_t>(count))
                        state.SkipWithError("OpenSSL did not parse every certificate");
                state.SetItemsProcessed(state.iterations() * count);
            });
    }
}

}  // namespace

VEXILCSP_BENCH_MAIN(registerBenchmarks)
