// The chain engine over the test PKI: judging time, the caller's additional
// store (certificates and CRLs) and offline revocation checking.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cryptoapi/wincrypt.h"
#include "test_support.h"
#include "win32/file_time.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TestStore;

// Both instants fall inside the PKI's validity. The revoked and lapsed certificates are judged
// either side of their revocation and expiry dates.
constexpr long long k2025March = 1740787200;      // 2025-03-01: before the revocation and the expiry
constexpr long long k2025September = 1756684800;  // 2025-09-01: after both

// The store is closed with flags 0, so Store can hold any HCERTSTORE as a void pointer.
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

// Each file is added to a fresh memory store, and the adder is chosen by the ".crl" suffix. A
// failed add is reported under the file's name, but the store is still returned with whatever was
// added.
Store memoryStore(std::initializer_list<std::string> files)
{
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    for (const auto& file : files) {
        const std::string bytes = testsupport::readFile(testsupport::pkiDir() + "/" + file);
        const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
        const DWORD size = static_cast<DWORD>(bytes.size());
        // The size check keeps substr from throwing on names shorter than four characters; "a.crl"
        // (5) passes.
        const bool isCrl = file.size() > 4 && file.substr(file.size() - 4) == ".crl";
        EXPECT_TRUE(isCrl ? CertAddEncodedCRLToStore(store.get(), X509_ASN_ENCODING, data, size,
                                                     CERT_STORE_ADD_ALWAYS, nullptr)
                          : CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, data, size,
                                                             CERT_STORE_ADD_ALWAYS, nullptr))
            << file;
    }
    return store;
}

// The base policy's verdict and whether the end certificate got a CRL.
struct Verdict {
    // 0xFFFFFFFF marks that no chain was built, so it cannot be mistaken for success (0).
    DWORD status = 0xFFFFFFFF;
    bool endHasCrl = false;
};

// The certificate is decoded into a private memory store to get a context. The chain is then
// judged by the base policy, and the end certificate's revocation info is reported.
Verdict judge(const std::string& certificateFile, std::optional<long long> at, HCERTSTORE additional, DWORD flags)
{
    const std::string bytes = testsupport::readFile(testsupport::pkiDir() + "/" + certificateFile);
    Store holder(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    PCCERT_CONTEXT certificate = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(holder.get(), X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(bytes.data()),
                                                 static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_ALWAYS, &certificate));
    // With no time given, 0 is converted but never used: a null time pointer asks the engine for
    // the current time.
    FILETIME time = unixToFileTime(at.value_or(0));
    CERT_CHAIN_PARA para {};
    para.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    Verdict verdict;
    if (CertGetCertificateChain(nullptr, certificate, at ? &time : nullptr, additional, &para, flags, nullptr,
                                &chain)) {
        CERT_CHAIN_POLICY_PARA policy {sizeof(CERT_CHAIN_POLICY_PARA), 0, nullptr};
        CERT_CHAIN_POLICY_STATUS status {};
        status.cbSize = sizeof status;
        EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain, &policy, &status));
        verdict.status = status.dwError;
        // rgpChain[0] is the first simple chain, and element 0 in it is the end certificate
        // itself.
        const CERT_CHAIN_ELEMENT* end = chain->rgpChain[0]->rgpElement[0];
        // This counts as true only when both the revocation info and its CRL info are present.
        verdict.endHasCrl = end->pRevocationInfo && end->pRevocationInfo->pCrlInfo;
        CertFreeCertificateChain(chain);
    }
    // The context is freed whether or not a chain was built. The holder store closes later, when
    // `holder` is destroyed.
    CertFreeCertificateContext(certificate);
    return verdict;
}

class ChainEngine : public testing::Test {
protected:
    ChainEngine()
    {
        store.add("ROOT", "csp/ROOT/root.cer", "root.cer");
        store.add("CRL", "crl/ca.crl", "ca.crl");
        store.add("CRL", "crl/root.crl", "root.crl");
    }
    TestStore store;  // ROOT and a CRL cache, no intermediate
    // Members are built in declaration order, so the store folder exists before the variable
    // points at it.
    ScopedEnv dir {"VEXILCSP_CSP_DIR", store.root()};
};

TEST_F(ChainEngine, TimeAdditionalStoreAndOfflineRevocation)
{
    constexpr DWORD online = CERT_CHAIN_REVOCATION_CHECK_CHAIN;
    // CACHE_ONLY keeps revocation checking away from the network. In these cases it also never
    // looks in the folder's CRL cache.
    constexpr DWORD offline = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    // `full` carries the CA and both CRLs. `certificatesOnly` carries just the CA, so in offline
    // mode no CRL is found for the end certificate.
    Store full = memoryStore({"csp/CA/ca.cer", "crl/ca.crl", "crl/root.crl"});
    Store certificatesOnly = memoryStore({"csp/CA/ca.cer"});
    struct Case {
        const char* name;
        const char* certificate;
        std::optional<long long> at;
        HCERTSTORE additional;
        DWORD flags;
        DWORD status;
        bool endHasCrl;
    } cases[] = {
        {"intermediate from the additional store", "csp/MY/01-gost256.cer", {}, full.get(), offline, 0, true},
        {"no intermediate anywhere", "csp/MY/01-gost256.cer", {}, nullptr, online, CERT_E_UNTRUSTEDROOT, true},
        {"offline never reads the CRL cache", "csp/MY/01-gost256.cer", {}, certificatesOnly.get(), offline,
         CERT_E_REVOCATION_FAILURE, false},
        {"online reads the CRL cache", "csp/MY/01-gost256.cer", {}, certificatesOnly.get(), online, 0, true},
        {"revoked now", "extra/revoked.cer", {}, full.get(), offline, CRYPT_E_REVOKED, true},
        {"not yet revoked then", "extra/revoked.cer", k2025March, full.get(), offline, 0, true},
        {"revoked by then", "extra/revoked.cer", k2025September, full.get(), offline, CRYPT_E_REVOKED, true},
        {"expired now", "extra/lapsed.cer", {}, full.get(), offline, CERT_E_EXPIRED, true},
        {"valid then", "extra/lapsed.cer", k2025March, full.get(), offline, 0, true},
        {"expired by then", "extra/lapsed.cer", k2025September, full.get(), offline, CERT_E_EXPIRED, true},
        {"another root", "extra/stranger.cer", {}, full.get(), offline, CERT_E_UNTRUSTEDROOT, false},
        {"self-made with a real name", "extra/impostor.cer", {}, full.get(), offline, CERT_E_UNTRUSTEDROOT, false},
        {"no revocation check", "csp/MY/01-gost256.cer", {}, full.get(), 0, 0, false},
    };
    // The stranger and the impostor do not chain to the test root, so no CRL is attached to them.
    // With flags 0 no revocation info is gathered at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = judge(c.certificate, c.at, c.additional, c.flags);
        EXPECT_EQ(verdict.status, c.status);
        EXPECT_EQ(verdict.endHasCrl, c.endHasCrl);
    }
}

// Three adds with CERT_STORE_ADD_ALWAYS, one of them a duplicate CA, leave two certificates, so
// the same encoding is held once.
TEST(MemoryStore, HoldsWhatIsAddedOnce)
{
    Store store = memoryStore({"csp/CA/ca.cer", "csp/CA/ca.cer", "csp/MY/01-gost256.cer"});
    int count = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c;
         c = CertEnumCertificatesInStore(store.get(), c))
        ++count;
    EXPECT_EQ(count, 2);
    const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, junk, sizeof junk,
                                                  CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_BAD_ENCODE);
    EXPECT_FALSE(CertAddEncodedCRLToStore(store.get(), X509_ASN_ENCODING, junk, sizeof junk, CERT_STORE_ADD_ALWAYS,
                                          nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_BAD_ENCODE);

    // A folder store is never written to.
    ScopedEnv dir("VEXILCSP_CSP_DIR", testsupport::pkiDir() + "/csp");
    // The folder store is opened without the read-only flag, and adding still fails with
    // ERROR_ACCESS_DENIED.
    Store folder(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA"));
    ASSERT_NE(folder, nullptr);
    const std::string ca = testsupport::readFile(testsupport::pkiDir() + "/csp/CA/ca.cer");
    EXPECT_FALSE(CertAddEncodedCertificateToStore(folder.get(), X509_ASN_ENCODING,
                                                  reinterpret_cast<const BYTE*>(ca.data()),
                                                  static_cast<DWORD>(ca.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Each refusal keeps its reason in words beside the code, for the user and
// for debug mode.
TEST(MemoryStore, RefusalsSayWhy)
{
    Store store = memoryStore({});
    static const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    // The context is built by hand from the junk bytes, so chain building must parse the encoding
    // itself and refuse it.
    CERT_CONTEXT unparsed {};
    unparsed.dwCertEncodingType = X509_ASN_ENCODING;
    unparsed.pbCertEncoded = const_cast<BYTE*>(junk);
    unparsed.cbCertEncoded = sizeof junk;
    struct Case {
        const char* name;
        std::function<BOOL()> call;
        DWORD code;
        std::string detail;
    } cases[] = {
        {"certificate",
         [&] {
             return CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, junk, sizeof junk,
                                                     CERT_STORE_ADD_ALWAYS, nullptr);
         },
         CRYPT_E_BAD_ENCODE, "the certificate given is neither DER nor PEM"},
        {"revocation list",
         [&] {
             return CertAddEncodedCRLToStore(store.get(), X509_ASN_ENCODING, junk, sizeof junk, CERT_STORE_ADD_ALWAYS,
                                             nullptr);
         },
         CRYPT_E_BAD_ENCODE, "the revocation list given is not DER: error:"},
        {"chain of an unreadable certificate",
         [&] {
             CERT_CHAIN_PARA para {};
             para.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
             PCCERT_CHAIN_CONTEXT chain = nullptr;
             return CertGetCertificateChain(nullptr, &unparsed, nullptr, nullptr, &para, 0, nullptr, &chain);
         },
         CRYPT_E_BAD_ENCODE, "the certificate to build a chain for is neither DER nor PEM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The detail is cleared before each case so that text left by an earlier case cannot
        // satisfy the substring check.
        SetLastErrorDetail(0, "");
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.code);
        // The detail is matched as a substring. For the revocation list the expected text ends at
        // "error:", and the library's own error text follows it.
        EXPECT_NE(std::string(GetLastErrorDetail()).find(c.detail), std::string::npos) << GetLastErrorDetail();
    }
}

}  // namespace
