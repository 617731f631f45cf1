// Revocation as deployed: OCSP responders and issuers named in the
// certificates' Authority Information Access, served from 127.0.0.1.
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cades/cades_oids.h"
#include "cms_reading.h"
#include "cryptoapi/openssl_support.h"
#include "cryptoapi/wincrypt.h"
#include "frame/crypto_pro_plugin.h"
#include "signing/signing.h"
#include "signing_world.h"
#include "test_support.h"
#include "vexilcsp/deleter.h"

namespace {

using testsupport::OcspResponder;
using testsupport::SigningStore;
using Mode = OcspResponder::Mode;
using Bytes = std::vector<unsigned char>;
using testsupport::children;
using testsupport::contentOf;
using testsupport::unsignedValue;

testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

const Bytes kData(3000, 0x5A);

constexpr const char* kSigner = "csp/MY/01-gost256.cer";
constexpr const char* kRevokedMessage = "the certificate was revoked (0x80092010)";
constexpr const char* kNoRevocationMessage =
    "unable to get a revocation list, check your internet connection (0x800B010E)";

void closeStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void freeChain(const CERT_CHAIN_CONTEXT* chain) { CertFreeCertificateChain(chain); }
using StoreHandle = std::unique_ptr<void, Deleter<closeStore>>;
using CertificateHandle = std::unique_ptr<const CERT_CONTEXT, Deleter<CertFreeCertificateContext>>;
using ChainHandle = std::unique_ptr<const CERT_CHAIN_CONTEXT, Deleter<freeChain>>;

// The certificate of the personal store with the thumbprint of a PKI file.
CertificateHandle personal(const std::string& file)
{
    StoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY"));
    Bytes hash(20);
    DWORD size = 20;
    const std::string hex = world().thumbprint(file);
    CryptStringToBinaryA(hex.c_str(), 40, CRYPT_STRING_HEX, hash.data(), &size, nullptr, nullptr);
    CRYPT_HASH_BLOB blob {20, hash.data()};
    return CertificateHandle(store ? CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                                CERT_FIND_SHA1_HASH, &blob, nullptr)
                                   : nullptr);
}

// What the chain engine makes of a certificate now, with revocation checked.
struct ChainOutcome {
    DWORD status = 0xFFFFFFFF;
    bool endByOcsp = false;  // the end certificate's status came from an OCSP response
    std::string detail;  // the reason in words the policy left with the last error
};

ChainOutcome judgeNow(PCCERT_CONTEXT certificate)
{
    ChainOutcome outcome;
    CERT_CHAIN_PARA para {};
    para.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &para, CERT_CHAIN_REVOCATION_CHECK_CHAIN,
                                 nullptr, &raw))
        return outcome;
    ChainHandle chain(raw);
    CERT_CHAIN_POLICY_PARA policy {sizeof(CERT_CHAIN_POLICY_PARA), 0, nullptr};
    CERT_CHAIN_POLICY_STATUS status {};
    status.cbSize = sizeof status;
    SetLastError(0);
    EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policy, &status));
    outcome.status = status.dwError;
    if (GetLastError() == status.dwError) outcome.detail = GetLastErrorDetail();
    const CERT_REVOCATION_INFO* end = chain->rgpChain[0]->rgpElement[0]->pRevocationInfo;
    outcome.endByOcsp = end && end->pszRevocationOid && std::string(end->pszRevocationOid) == szOID_PKIX_OCSP &&
                        end->pvOidSpecificInfo && !end->pCrlInfo;
    return outcome;
}

// A store with the root, the intermediate and the root's own list already in
// the CRL cache (a machine that has seen the root before); the intermediate's
// list comes from its distribution point when the CRL server is up.
struct OcspStore {
    explicit OcspStore(std::initializer_list<std::string> mine, bool withIntermediate = true)
        : store(world(), mine, true, withIntermediate)
    {
        testsupport::writeFile(store.root() + "/CRL/root.crl", testsupport::readFile(world().pki("crl/root.crl")));
    }
    SigningStore store;
};

class Ocsp : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useLanguage("");
        world().ocsp().setMode(Mode::Answer);
        world().ocsp().setValidity(std::nullopt);  // no nextUpdate: nothing is kept between cases
        world().crlAvailable = true;
        world().aiaAvailable = true;
        world().aiaAsPkcs7 = false;
    }
    void TearDown() override { SetUp(); }
    CryptoProPlugin plugin;
};

TEST_F(Ocsp, ResponderAnswersAndFallsBackToCrls)
{
    struct Case {
        const char* name;
        Mode mode;
        bool crls;  // the CRL server hands out the intermediate's list
        DWORD status;  // the base policy's verdict
        bool endByOcsp;  // OCSP decided for the signer's certificate
        const char* message;  // what the user sees ("" when the chain passes)
        const char* reason = "";  // what the responder did wrong, in the detail of a refusal
    } cases[] = {
        {"good", Mode::Answer, true, 0, true, ""},
        {"good, no CRLs", Mode::Answer, false, 0, true, ""},
        {"revoked", Mode::Revoked, true, CRYPT_E_REVOKED, true, kRevokedMessage},
        {"revoked, no CRLs", Mode::Revoked, false, CRYPT_E_REVOKED, true, kRevokedMessage},
        {"unknown", Mode::Unknown, true, 0, false, ""},
        {"unknown, no CRLs", Mode::Unknown, false, CERT_E_REVOCATION_FAILURE, false, kNoRevocationMessage,
         "status unknown"},
        {"down", Mode::Down, true, 0, false, ""},
        {"down, no CRLs", Mode::Down, false, CERT_E_REVOCATION_FAILURE, false, kNoRevocationMessage,
         "Empty reply from server"},
        {"garbage", Mode::Garbage, true, 0, false, ""},
        {"garbage, no CRLs", Mode::Garbage, false, CERT_E_REVOCATION_FAILURE, false, kNoRevocationMessage,
         "not an OCSP response"},
        {"wrong signer", Mode::WrongSigner, true, 0, false, ""},
        {"wrong signer, no CRLs", Mode::WrongSigner, false, CERT_E_REVOCATION_FAILURE, false, kNoRevocationMessage,
         "did not make its OCSP responder"},
        {"stale", Mode::Stale, true, 0, false, ""},
        {"stale, no CRLs", Mode::Stale, false, CERT_E_REVOCATION_FAILURE, false, kNoRevocationMessage, "outdated"},
        {"another CA's responder", Mode::ForeignResponder, true, 0, false, ""},
        {"another CA's responder, no CRLs", Mode::ForeignResponder, false, CERT_E_REVOCATION_FAILURE, false,
         kNoRevocationMessage, "did not make its OCSP responder"},
        {"nonce of another request", Mode::WrongNonce, true, 0, false, ""},
        {"nonce of another request, no CRLs", Mode::WrongNonce, false, CERT_E_REVOCATION_FAILURE, false,
         kNoRevocationMessage, "nonce is not the request's"},
        {"delegated responder", Mode::Delegated, true, 0, true, ""},
        {"delegated responder, no CRLs", Mode::Delegated, false, 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OcspStore store({kSigner});  // fresh: no CRL downloaded by an earlier case
        world().ocsp().setMode(c.mode);
        world().crlAvailable = c.crls;
        const std::size_t asked = world().ocsp().requestCount();
        CertificateHandle certificate = personal(kSigner);
        ASSERT_NE(certificate, nullptr);
        const ChainOutcome outcome = judgeNow(certificate.get());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.endByOcsp, c.endByOcsp);
        EXPECT_GT(world().ocsp().requestCount(), asked);  // OCSP is asked first, always
        if (c.status == CERT_E_REVOCATION_FAILURE) {
            EXPECT_NE(outcome.detail.find("OCSP http://127.0.0.1:"), std::string::npos) << outcome.detail;
            EXPECT_NE(outcome.detail.find(c.reason), std::string::npos) << outcome.detail;
        }
        std::string error = "untouched";
        EXPECT_EQ(checkCertificateChain(certificate.get(), &error), c.status == 0);
        EXPECT_EQ(error, c.status == 0 ? "untouched" : c.message);
    }
}

TEST_F(Ocsp, IssuerFetchedThroughAia)
{
    OcspStore store({kSigner}, false);  // the intermediate is not installed
    const std::string certId = world().thumbprint(kSigner);
    CertificateHandle certificate = personal(kSigner);
    ASSERT_NE(certificate, nullptr);

    // The address answers 404: a status of its own, not "root certificate is absent".
    world().aiaAvailable = false;
    const ChainOutcome unobtainable = judgeNow(certificate.get());
    EXPECT_EQ(unobtainable.status, CERT_E_ISSUER_NOT_OBTAINABLE);
    EXPECT_NE(unobtainable.detail.find("/aia/ca.cer: HTTP status 404"), std::string::npos) << unobtainable.detail;
    std::string error;
    EXPECT_EQ(plugin.sign(certId.c_str(), kData, 0, &error), nullptr);
    EXPECT_EQ(error, "the certificate chain is invalid (0xC2120001)");
    SetLastError(CERT_E_ISSUER_NOT_OBTAINABLE);
    EXPECT_EQ(lastErrorText(),
              "The certificate of an issuing certification authority is not installed and could not "
              "be obtained from the address given in the certificate. (0xC2120001)");

    world().aiaAvailable = true;
    // DER: signing succeeds, and the next chain fetches nothing.
    const std::size_t before = world().aiaRequestCount();
    auto signature = plugin.sign(certId.c_str(), kData, 0, &error);
    EXPECT_NE(signature, nullptr) << error;
    const std::size_t fetched = world().aiaRequestCount();
    EXPECT_GT(fetched, before);
    EXPECT_EQ(judgeNow(certificate.get()).status, 0u);
    EXPECT_EQ(world().aiaRequestCount(), fetched);
}

// What an address served is kept for the process: PKCS#7 certs-only is
// tried in a process of its own (this program again, with its own world).
TEST_F(Ocsp, IssuerFetchedAsPkcs7)
{
    if (!std::getenv("VEXILCSP_TEST_AIA_PKCS7")) {
        const auto child = testsupport::runProcess({"/proc/self/exe", "--gtest_filter=Ocsp.IssuerFetchedAsPkcs7"},
                                                   {{"VEXILCSP_TEST_AIA_PKCS7", "1"}});
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    OcspStore store({kSigner}, false);
    world().aiaAsPkcs7 = true;
    std::string error;
    EXPECT_NE(plugin.sign(world().thumbprint(kSigner).c_str(), kData, 0, &error), nullptr) << error;
    EXPECT_GT(world().aiaRequestCount(), 0u);
}

TEST_F(Ocsp, GoodAnswerKeptUntilNextUpdate)
{
    OcspStore store({"csp/MY/02-gost512.cer", "csp/MY/05-nolink.cer"});
    world().ocsp().setValidity(3600);
    CertificateHandle certificate = personal("csp/MY/02-gost512.cer");
    ASSERT_NE(certificate, nullptr);
    const std::size_t before = world().ocsp().requestCount();
    const ChainOutcome first = judgeNow(certificate.get());
    EXPECT_EQ(first.status, 0u);
    EXPECT_TRUE(first.endByOcsp);
    const std::size_t asked = world().ocsp().requestCount();
    EXPECT_EQ(asked - before, 2u);  // the signer's and the intermediate's status
    const ChainOutcome second = judgeNow(certificate.get());
    EXPECT_EQ(second.status, 0u);
    EXPECT_TRUE(second.endByOcsp);
    EXPECT_EQ(world().ocsp().requestCount(), asked);

    // A chain judged by OCSP is kept no longer than the answer holds.
    world().ocsp().setValidity(5);  // room for a slow (sanitized) run between the first two checks
    CertificateHandle other = personal("csp/MY/05-nolink.cer");
    ASSERT_NE(other, nullptr);
    std::string error = "untouched";
    EXPECT_TRUE(checkCertificateChain(other.get(), &error));
    const std::size_t judged = world().ocsp().requestCount();
    world().ocsp().setMode(Mode::Revoked);
    EXPECT_TRUE(checkCertificateChain(other.get(), &error));
    EXPECT_EQ(world().ocsp().requestCount(), judged);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_FALSE(checkCertificateChain(other.get(), &error));
    EXPECT_EQ(error, kRevokedMessage);
    EXPECT_GT(world().ocsp().requestCount(), judged);
}

TEST_F(Ocsp, XLongType1CarriesOcspResponses)
{
    OcspStore store({kSigner});
    world().ocsp().setValidity(3600);
    const std::string url = world().tsa().url();
    const std::wstring tspUrl(url.begin(), url.end());
    std::string error;
    auto signed_ =
        plugin.signUsingCadesXLongType1(world().thumbprint(kSigner).c_str(), kData, tspUrl.c_str(), 0, &error);
    ASSERT_NE(signed_, nullptr) << error;
    const Bytes signature(signed_->c_str(), signed_->c_str() + signed_->getLength());

    const std::vector<Bytes> basics = testsupport::ocspValues(signature);
    ASSERT_FALSE(basics.empty());

    // Each, as an OCSPResponse, is accepted by openssl ocsp, its signature
    // verified against the test root.
    for (std::size_t i = 0; i < basics.size(); ++i) {
        SCOPED_TRACE(i);
        const auto parsed = testsupport::opensslReadOcsp(world(), basics[i]);
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        EXPECT_NE(parsed.out.find("OCSP Response Status: successful"), std::string::npos) << parsed.out;
        EXPECT_NE(parsed.out.find("Cert Status: good"), std::string::npos) << parsed.out;
        EXPECT_NE(parsed.err.find("Response verify OK"), std::string::npos) << parsed.err;
    }

    // CompleteRevocationRefs: the signer's CrlOcspRef is ocspids [1], and each
    // OcspResponsesID names a value by its producedAt and the hash of its DER.
    const auto refs = children(contentOf(unsignedValue(signature, cades::kRevocationRefsOid)));
    ASSERT_FALSE(refs.empty());
    ASSERT_EQ(children(refs[0].content).size(), 1u);
    EXPECT_EQ(children(refs[0].content)[0].tag, 0xA1);
    std::size_t named = 0;
    for (const auto& ref : refs) {
        for (const auto& choice : children(ref.content)) {
            if (choice.tag != 0xA1) continue;
            // OcspListID ::= SEQUENCE { SEQUENCE OF OcspResponsesID }
            for (const auto& id : children(contentOf(contentOf(choice.content)))) {
                // OcspResponsesID ::= SEQUENCE { OcspIdentifier, OtherHash }
                const auto fields = children(id.content);
                ASSERT_EQ(fields.size(), 2u);
                const auto identifier = children(fields[0].content);  // responder, producedAt
                const auto hash = children(fields[1].content);  // AlgorithmIdentifier, OCTET STRING
                ASSERT_EQ(identifier.size(), 2u);
                ASSERT_EQ(hash.size(), 2u);
                const unsigned char* a = hash[0].whole.data();
                Owned<X509_ALGOR, X509_ALGOR_free> algorithm(
                    d2i_X509_ALGOR(nullptr, &a, static_cast<long>(hash[0].whole.size())));
                ASSERT_NE(algorithm, nullptr);
                const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
                ASSERT_NE(md, nullptr);
                bool matched = false;
                for (const auto& value : basics) {
                    unsigned char digest[EVP_MAX_MD_SIZE];
                    unsigned int length = 0;
                    EVP_Digest(value.data(), value.size(), digest, &length, md, nullptr);
                    if (Bytes(digest, digest + length) != hash[1].content) continue;
                    const unsigned char* p = value.data();
                    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(
                        d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(value.size())));
                    const Bytes producedAt =
                        toDer(const_cast<ASN1_GENERALIZEDTIME*>(OCSP_resp_get0_produced_at(basic.get())),
                              i2d_ASN1_GENERALIZEDTIME);
                    EXPECT_EQ(producedAt, identifier[1].whole);
                    matched = true;
                }
                EXPECT_TRUE(matched);
                ++named;
            }
        }
    }
    EXPECT_GT(named, 0u);

    // Verified offline: no service is asked, and none could answer.
    world().ocsp().setMode(Mode::Down);
    world().crlAvailable = false;
    world().aiaAvailable = false;
    world().tsa().setMode(testsupport::TimeStampAuthority::Mode::ServerError);
    const std::size_t ocspAsked = world().ocsp().requestCount(), tsaAsked = world().tsa().requestCount();
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, signature, kData));
    EXPECT_EQ(world().ocsp().requestCount(), ocspAsked);
    EXPECT_EQ(world().tsa().requestCount(), tsaAsked);
    world().tsa().setMode(testsupport::TimeStampAuthority::Mode::Answer);

    // A value that its reference no longer names is refused: one bit of the
    // first response's signature changed.
    const auto parts = children(contentOf(basics[0]));  // tbsResponseData, algorithm, signature, certs
    ASSERT_GE(parts.size(), 3u);
    Bytes altered = signature;
    const auto at = std::search(altered.begin(), altered.end(), parts[2].whole.begin(), parts[2].whole.end());
    ASSERT_NE(at, altered.end());
    at[static_cast<std::ptrdiff_t>(parts[2].whole.size()) - 1] ^= 0x01;
    EXPECT_FALSE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, altered, kData));
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment(true));  // gtest owns it
    return RUN_ALL_TESTS();
}
