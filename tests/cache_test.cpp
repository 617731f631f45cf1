// What the stand-ins keep in memory between calls (parsed certificates,
// revocation lists, keys, judged chains) never outlives a change of the
// files it came from: each case changes one file in place between calls.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cryptoapi/file_cache.h"
#include "cryptoapi/openssl_support.h"
#include "frame/crypto_pro_plugin.h"
#include "test_support.h"
#include "vexilcsp/deleter.h"

using namespace testsupport;

namespace {

constexpr const char* kSigner = "Иванов Иван Иванович";

Owned<X509, X509_free> readCertificate(const std::string& path)
{
    const std::string der = readFile(path);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return Owned<X509, X509_free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// A CRL of the test CA that revokes the signer, with fixed dates.
std::string crlRevokingSigner()
{
    ensureGostEngine();
    const auto ca = readCertificate(pkiDir() + "/csp/CA/ca.cer");
    const auto signer = readCertificate(pkiDir() + "/csp/MY/01-gost256.cer");
    Owned<BIO, BIO_free> keyFile(BIO_new_file((pkiDir() + "/keys/ca.key.pem").c_str(), "r"));
    Owned<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    Owned<X509_CRL, X509_CRL_free> crl(X509_CRL_new());
    Owned<ASN1_TIME, ASN1_TIME_free> lastUpdate(ASN1_TIME_new()), nextUpdate(ASN1_TIME_new()), revoked(ASN1_TIME_new());
    if (!ca || !signer || !key || !crl || !ASN1_TIME_set_string(lastUpdate.get(), "20250601000000Z") ||
        !ASN1_TIME_set_string(nextUpdate.get(), "21000101000000Z") ||
        !ASN1_TIME_set_string(revoked.get(), "20250501000000Z"))
        return {};
    X509_REVOKED* entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(signer.get()));
    X509_REVOKED_set_revocationDate(entry, revoked.get());
    X509_CRL_add0_revoked(crl.get(), entry);
    X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.get()));
    X509_CRL_set1_lastUpdate(crl.get(), lastUpdate.get());
    X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get());
    if (!X509_CRL_sign(crl.get(), key.get(), EVP_get_digestbyname("md_gost12_256"))) return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(crl.get(), &der);
    std::string result(reinterpret_cast<char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    return result;
}

// A store with the signer, its chain and their CRLs; the signer's key is a
// copy in the store's folder, so that a case can rewrite it.
struct SignerStore {
    SignerStore()
    {
        store.add("ROOT", "csp/ROOT/root.cer", "root.cer");
        store.add("CA", "csp/CA/ca.cer", "ca.cer");
        store.add("CRL", "crl/root.crl", "root.crl");
        store.add("CRL", "crl/ca.crl", "ca.crl");
        store.add("MY", "csp/MY/01-gost256.cer", "signer.cer");
        writeFile(keyFile(), readFile(pkiDir() + "/keys/gost256.key.pem"));
        store.write("MY/signer.keyprov", keyFile() + "\n");
    }
    std::string path(const std::string& relative) const { return store.root() + "/" + relative; }
    std::string keyFile() const { return path("signer.key.pem"); }

    TestStore store;
};

std::vector<std::string> listedNames(CryptoProPlugin& plugin)
{
    std::vector<std::string> names;
    for (const auto& info : plugin.getCertificates(false)) names.push_back(info->getSubjectInfo().commonName);
    return names;
}

std::string signerId(CryptoProPlugin& plugin)
{
    for (const auto& info : plugin.getCertificates(true))
        if (info->getSubjectInfo().commonName == kSigner) return info->getNickName().toStr();
    return {};
}

struct Change {
    const char* what;
    std::function<void(const SignerStore&)> apply;  // rewrites one file in place
    const char* signingError;                       // part of what signing says afterwards
    std::vector<std::string> listedAfter;           // the personal store's names afterwards
};

TEST(CacheTest, FilesChangedBetweenCallsAreSeen)
{
    const std::string revokingCrl = crlRevokingSigner();
    ASSERT_FALSE(revokingCrl.empty());
    const std::vector<Change> changes = {
        {"the CA's revocation list now revokes the signer",
         [&](const SignerStore& s) { writeFile(s.path("CRL/ca.crl"), revokingCrl); }, "the certificate was revoked",
         {kSigner}},
        {"the signer's key file holds another key",
         [](const SignerStore& s) { writeFile(s.keyFile(), readFile(pkiDir() + "/keys/expired.key.pem")); },
         "", {kSigner}},
        {"the root certificate is no certificate any more",
         [](const SignerStore& s) { writeFile(s.path("ROOT/root.cer"), "not a certificate"); },
         "root certificate is absent or invalid", {kSigner}},
        {"the signer's certificate file holds another certificate",
         [](const SignerStore& s) { writeFile(s.path("MY/signer.cer"), readFile(pkiDir() + "/csp/MY/02-gost512.cer")); },
         "can't find a certificate", {"Петров Пётр"}},
        {"the signer's certificate file is no certificate any more",
         [](const SignerStore& s) { writeFile(s.path("MY/signer.cer"), "not a certificate"); },
         "can't find a certificate", {}},
    };
    std::vector<std::unique_ptr<SignerStore>> stores;
    for (std::size_t i = 0; i < changes.size(); ++i) stores.push_back(std::make_unique<SignerStore>());
    // Only files older than the file system's time step are kept; wait until
    // these are, so that the first calls below fill the caches.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    const std::vector<unsigned char> data(1024, 0x5A);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        SCOPED_TRACE(change.what);
        ScopedEnv env("VEXILCSP_CSP_DIR", stores[i]->store.root());
        CryptoProPlugin plugin;
        const std::string id = signerId(plugin);
        ASSERT_FALSE(id.empty());
        for (int call = 0; call < 2; ++call) {
            std::string error;
            EXPECT_NE(plugin.sign(id.c_str(), data, 0, &error), nullptr) << error;
        }
        ASSERT_EQ(listedNames(plugin), std::vector<std::string> {kSigner});

        change.apply(*stores[i]);
        std::string error;
        EXPECT_EQ(plugin.sign(id.c_str(), data, 0, &error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(change.signingError), std::string::npos) << error;
        EXPECT_EQ(listedNames(plugin), change.listedAfter);
    }
}

}  // namespace

// Files deleted or renamed leave nothing behind once their folder is read
// again: a store whose files come and go under new names stays bounded.
TEST(FileCacheTest, KeepOnlyForgetsFilesGoneFromTheirFolder)
{
    cryptoapi::FileCache<int, std::string, int> cache;
    for (const char* key : {"/s/MY/a.cer", "/s/MY/b.cer", "/s/MYX/c.cer", "/s/CA/d.cer"})
        cache.put(key, 1, std::make_shared<const int>(1));
    cache.keepOnly("/s/MY/", {"/s/MY/a.cer"});
    EXPECT_TRUE(cache.find("/s/MY/a.cer", 1));
    EXPECT_FALSE(cache.find("/s/MY/b.cer", 1));
    EXPECT_TRUE(cache.find("/s/MYX/c.cer", 1));  // another folder whose name begins alike
    EXPECT_TRUE(cache.find("/s/CA/d.cer", 1));
}
