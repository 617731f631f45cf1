// Signing and verification with real GOST keys: a test PKI whose CRLs are
// served from 127.0.0.1, and a time-stamp authority on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cades/cades.h"
#include "cades_t_signing.h"
#include "certificates/certificates.h"
#include "frame/crypto_pro_plugin.h"
#include "signing_world.h"
#include "signing/signing.h"
#include "test_support.h"
#include "tsa_server.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TestStore;
using Bytes = std::vector<unsigned char>;

testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

using SigningStore = testsupport::SigningStore;

std::string thumbprintOf(const std::string& pkiFile) { return world().thumbprint(pkiFile); }

std::wstring tsaUrl()
{
    const std::string url = world().tsa().url();
    return std::wstring(url.begin(), url.end());
}

Bytes toBytes(const GooString& text) { return Bytes(text.c_str(), text.c_str() + text.getLength()); }

const Bytes kData = [] {
    Bytes data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<unsigned char>(i * 7));
    return data;
}();

class Signing : public testing::Test {
protected:
    void SetUp() override { testsupport::useLanguage(""); }
    CryptoProPlugin plugin;
};

// What an independent reader sees in a signature.
struct Inspection {
    bool detached = false;
    std::string digestOid;
    bool hasSignerCertificate = false;
    bool hasSigningCertificateV2 = false;
    std::vector<std::string> unsignedOids;
};

Inspection inspect(const Bytes& signature)
{
    Inspection result;
    const unsigned char* p = signature.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    if (!cms) return result;
    result.detached = CMS_is_detached(cms.get()) == 1;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    char oid[64] = {};
    OBJ_obj2txt(oid, sizeof oid, digest->algorithm, 1);
    result.digestOid = oid;
    Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }> certs(CMS_get1_certs(cms.get()));
    result.hasSignerCertificate = certs && sk_X509_num(certs.get()) == 1;
    result.hasSigningCertificateV2 = CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1) >= 0;
    for (int i = 0; i < CMS_unsigned_get_attr_count(si); ++i) {
        OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(CMS_unsigned_get_attr(si, i)), 1);
        result.unsignedOids.push_back(oid);
    }
    return result;
}

// openssl cms -verify with the GOST engine, trusting the test root.
testsupport::ProcessResult opensslVerify(const Bytes& signature, const Bytes& data)
{
    return testsupport::opensslVerify(world(), signature, data);
}

TEST_F(Signing, CadesBesWithEachGostKey)
{
    struct Case {
        const char* file;
        const char* digest;
    } cases[] = {
        {"csp/MY/01-gost256.cer", "1.2.643.7.1.1.2.2"},
        {"csp/MY/02-gost512.cer", "1.2.643.7.1.1.2.3"},
        {"csp/MY/03-gost2001.cer", "1.2.643.2.2.9"},
    };
    for (const auto& c : cases) {
        if (!testsupport::fileExists(world().pki(c.file))) continue;  // engine without GOST 2001
        SCOPED_TRACE(c.file);
        SigningStore store(world(), {c.file});
        std::string error = "untouched";
        auto signature = plugin.sign(thumbprintOf(c.file).c_str(), kData, 100000, &error);
        ASSERT_NE(signature, nullptr) << error;
        EXPECT_EQ(error, "untouched");
        const Bytes der = toBytes(*signature);
        const Inspection seen = inspect(der);
        EXPECT_TRUE(seen.detached);
        EXPECT_EQ(seen.digestOid, c.digest);
        EXPECT_TRUE(seen.hasSignerCertificate);
        EXPECT_TRUE(seen.hasSigningCertificateV2);
        EXPECT_TRUE(seen.unsignedOids.empty());  // BES: no padding, nothing unsigned

        EXPECT_TRUE(plugin.verify(SignatureType::CAdES_BES, der, kData));
        const auto openssl = opensslVerify(der, kData);
        EXPECT_EQ(openssl.status, 0) << openssl.err;
    }
}

TEST_F(Signing, XLongType1CarriesTimeStampsAndValidationData)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const std::string id = thumbprintOf("csp/MY/01-gost256.cer");
    const std::wstring url = tsaUrl();
    const std::size_t before = world().tsa().requestCount();
    std::string error;
    auto padded = plugin.signUsingCadesXLongType1(id.c_str(), kData, url.c_str(), 0, &error);
    ASSERT_NE(padded, nullptr) << error;
    EXPECT_EQ(world().tsa().requestCount() - before, 2u);  // signature and CAdES-C time-stamps

    // The DER's own length delimits the signature inside the padding.
    const Bytes all = toBytes(*padded);
    const unsigned char* p = all.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(all.size())));
    ASSERT_TRUE(cms);
    const std::size_t length = static_cast<std::size_t>(p - all.data());
    ASSERT_EQ(all.size(), length + 1024);
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(length), all.end()), Bytes(1024, 0));
    const Bytes der(all.begin(), all.begin() + static_cast<long>(length));

    const Inspection seen = inspect(der);
    for (const char* oid : {"1.2.840.113549.1.9.16.2.14", "1.2.840.113549.1.9.16.2.21", "1.2.840.113549.1.9.16.2.22",
                            "1.2.840.113549.1.9.16.2.23", "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25"}) {
        EXPECT_NE(std::find(seen.unsignedOids.begin(), seen.unsignedOids.end(), oid), seen.unsignedOids.end()) << oid;
    }
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, der, kData));
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_T, der, kData));
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_BES, der, kData));
    EXPECT_EQ(opensslVerify(der, kData).status, 0);

    // Padding to a target size: larger, equal and smaller than the signature.
    struct Case {
        long long target;
        std::size_t want;
    } cases[] = {{static_cast<long long>(length) + 5000, length + 5000}, {static_cast<long long>(length) - 10, 0},
                 {10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto result = plugin.signUsingCadesXLongType1(id.c_str(), kData, url.c_str(), c.target, &error);
        ASSERT_NE(result, nullptr) << error;
        const Bytes bytes = toBytes(*result);
        const unsigned char* q = bytes.data();
        Owned<CMS_ContentInfo, CMS_ContentInfo_free> parsed(
            d2i_CMS_ContentInfo(nullptr, &q, static_cast<long>(bytes.size())));
        ASSERT_TRUE(parsed);
        const std::size_t own = static_cast<std::size_t>(q - bytes.data());
        if (c.want) {
            EXPECT_EQ(bytes.size(), c.want);
            EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(own), bytes.end()), Bytes(c.want - own, 0));
        } else {
            EXPECT_EQ(bytes.size(), own);  // never cut, never reported
        }
    }
}

TEST_F(Signing, XLongMutationsAreRefused)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const std::string id = thumbprintOf("csp/MY/01-gost256.cer");
    const std::wstring url = tsaUrl();
    std::string error;
    auto signature = plugin.signUsingCadesXLongType1(id.c_str(), kData, url.c_str(), 1, &error);
    ASSERT_NE(signature, nullptr) << error;
    const Bytes der = toBytes(*signature);
    ASSERT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, der, kData));
    const std::size_t step = std::max<std::size_t>(1, der.size() / 400);
    for (std::size_t at = 0; at < der.size(); at += step) {
        Bytes mutated = der;
        mutated[at] ^= 0x5A;
        testing::internal::CaptureStderr();
        const bool accepted = plugin.verify(SignatureType::CAdES_X_Long_Type_1, mutated, kData);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(accepted) << "accepted with byte " << at << " of " << der.size() << " changed";
    }
}

TEST_F(Signing, TimeStampServiceFailuresFailTheSignature)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const std::string id = thumbprintOf("csp/MY/01-gost256.cer");
    const std::string refused = "The time-stamp service refused the request or gave an invalid reply. ";
    const std::string noConnection = "A connection with the server could not be established. ";
    const std::string down = "http://127.0.0.1:" + std::to_string(testsupport::unusedPort()) + "/tsp";
    // The text names the URL and what went wrong there, then the code.
    struct Case {
        testsupport::TimeStampAuthority::Mode mode;
        std::string url;
        std::string text;
        std::string reason;
        std::string code;
    } cases[] = {
        {testsupport::TimeStampAuthority::Mode::ServerError, world().tsa().url(), refused, "HTTP status 500",
         "(0xC2110001)"},
        {testsupport::TimeStampAuthority::Mode::Garbage, world().tsa().url(), refused,
         "the reply is not a time-stamp response", "(0xC2110001)"},
        {testsupport::TimeStampAuthority::Mode::Answer, down, noConnection, "onnect", "(0x00002EFD)"},
        {testsupport::TimeStampAuthority::Mode::Answer, "", noConnection, "URL", "(0x00002EFD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        world().tsa().setMode(c.mode);
        const std::wstring url(c.url.begin(), c.url.end());
        std::string error;
        EXPECT_EQ(plugin.signUsingCadesXLongType1(id.c_str(), kData, url.c_str(), 0, &error), nullptr);
        EXPECT_EQ(error.rfind(c.text + "time-stamp service " + c.url + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.substr(error.size() - c.code.size()), c.code) << error;
    }
    world().tsa().setMode(testsupport::TimeStampAuthority::Mode::Answer);
}

TEST_F(Signing, EveryFailureHasItsMessage)
{
    const std::wstring url = tsaUrl();
    TestStore missingKey(world().pki());
    missingKey.add("ROOT", "csp/ROOT/root.cer", "root.cer");
    missingKey.add("CA", "csp/CA/ca.cer", "ca.cer");
    missingKey.add("MY", "csp/MY/01-gost256.cer", "01-gost256.cer");
    missingKey.write("MY/01-gost256.keyprov", "/nonexistent/key.pem\n");
    // A key file that holds no key, and one that holds another signer's key.
    TestStore badKey(world().pki()), otherKey(world().pki());
    for (TestStore* store : {&badKey, &otherKey}) {
        store->add("ROOT", "csp/ROOT/root.cer", "root.cer");
        store->add("CA", "csp/CA/ca.cer", "ca.cer");
        store->add("MY", "csp/MY/01-gost256.cer", "01-gost256.cer");
    }
    badKey.write("MY/key.pem", "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n");
    badKey.write("MY/01-gost256.keyprov", "key.pem\n");
    otherKey.write("MY/01-gost256.keyprov", world().pki("keys/nolink.key.pem") + "\n");

    enum class Store { Full, NoRoot, MissingKey, BadKey, OtherKey };
    struct Case {
        const char* name;
        Store store;
        std::string certId;
        Bytes data;
        bool xlong;
        bool nullUrl;
        std::string error;
    } cases[] = {
        {"empty data before the lookup", Store::Full, "unknown", {}, false, false, "no data to sign"},
        {"missing URL before the lookup", Store::Full, "unknown", kData, true, true, "TSP URL isn't set"},
        {"unknown identifier", Store::Full, std::string(40, 'A'), kData, false, false, "can't find a certificate"},
        {"expired", Store::Full, thumbprintOf("csp/MY/06-expired.cer"), kData, false, false,
         "the certificate has expired (0x800B0101)"},
        {"not yet valid", Store::Full, thumbprintOf("csp/MY/07-notyet.cer"), kData, false, false,
         "the certificate has expired (0x800B0101)"},
        {"revoked", Store::Full, thumbprintOf("extra/revoked.cer"), kData, false, false,
         "the certificate was revoked (0x80092010)"},
        {"untrusted root", Store::NoRoot, thumbprintOf("csp/MY/01-gost256.cer"), kData, false, false,
         "root certificate is absent or invalid (0x800B0109)"},
        {"RSA key after a passing chain", Store::Full, thumbprintOf("csp/MY/04-rsa.cer"), kData, false, false,
         "unknown crypto algorithm"},
        {"key file missing", Store::MissingKey, thumbprintOf("csp/MY/01-gost256.cer"), kData, false, false,
         "Keyset does not exist. the private key file /nonexistent/key.pem is missing or cannot be opened "
         "(0x80090016)"},
        {"key file without a key", Store::BadKey, thumbprintOf("csp/MY/01-gost256.cer"), kData, false, false,
         "Bad Key. the file " + badKey.root() + "/MY/key.pem holds no readable PEM private key"},
        {"another signer's key", Store::OtherKey, thumbprintOf("csp/MY/01-gost256.cer"), kData, false, false,
         "Provider's public key is invalid. the private key in " + world().pki("keys/nolink.key.pem") +
             " does not match the certificate \"Иванов Иван Иванович\" (0x80090015)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SigningStore full(world(), {"csp/MY/01-gost256.cer", "csp/MY/04-rsa.cer", "csp/MY/06-expired.cer",
                           "csp/MY/07-notyet.cer", "extra/revoked.cer"},
                          c.store != Store::NoRoot);
        std::optional<ScopedEnv> keyless;
        if (c.store == Store::MissingKey) keyless.emplace("VEXILCSP_CSP_DIR", missingKey.root());
        if (c.store == Store::BadKey) keyless.emplace("VEXILCSP_CSP_DIR", badKey.root());
        if (c.store == Store::OtherKey) keyless.emplace("VEXILCSP_CSP_DIR", otherKey.root());
        std::string error = "previous";
        auto signature = c.xlong ? plugin.signUsingCadesXLongType1(c.certId.c_str(), c.data,
                                                                    c.nullUrl ? nullptr : url.c_str(), 0, &error)
                                 : plugin.sign(c.certId.c_str(), c.data, 0, &error);
        EXPECT_EQ(signature, nullptr);
        // Reasons that quote OpenSSL are compared up to that quote.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        if (c.store != Store::BadKey) {
            EXPECT_EQ(error, c.error);
        }
        // With a null error pointer the result is still null.
        auto silent = c.xlong ? plugin.signUsingCadesXLongType1(c.certId.c_str(), c.data,
                                                                 c.nullUrl ? nullptr : url.c_str(), 0, nullptr)
                              : plugin.sign(c.certId.c_str(), c.data, 0, nullptr);
        EXPECT_EQ(silent, nullptr);
    }
}

TEST_F(Signing, RevocationListThatCannotBeObtained)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    world().crlAvailable = false;
    std::string error;
    EXPECT_EQ(plugin.sign(thumbprintOf("csp/MY/01-gost256.cer").c_str(), kData, 0, &error), nullptr);
    world().crlAvailable = true;
    EXPECT_EQ(error, "unable to get a revocation list, check your internet connection (0x800B010E)");

    // Downloaded lists are cached: with the server gone, the cache still serves.
    ASSERT_NE(plugin.sign(thumbprintOf("csp/MY/01-gost256.cer").c_str(), kData, 0, &error), nullptr) << error;
    world().crlAvailable = false;
    EXPECT_NE(plugin.sign(thumbprintOf("csp/MY/01-gost256.cer").c_str(), kData, 0, &error), nullptr) << error;
    world().crlAvailable = true;
}

TEST_F(Signing, TrustMessagesAreTranslated)
{
    testsupport::useLanguage("ru");
    SigningStore store(world(), {"csp/MY/06-expired.cer"});
    std::string error;
    EXPECT_EQ(plugin.sign(thumbprintOf("csp/MY/06-expired.cer").c_str(), kData, 0, &error), nullptr);
    EXPECT_EQ(error, "срок действия сертификата истёк (0x800B0101)");
    testsupport::useLanguage("");
}

TEST(LastErrorText, CodesTextsAndNothing)
{
    SetLastError(0);
    EXPECT_EQ(lastErrorText(), "");
    SetLastError(CRYPT_E_REVOKED);
    EXPECT_EQ(lastErrorText(), "The certificate is revoked. (0x80092010)");
    SetLastError(0x12345678);  // no text for it
    EXPECT_EQ(lastErrorText(), "error 0x12345678");
}

TEST(LastErrorText, DetailBelongsToItsCodeOnly)
{
    SetLastErrorDetail(CADES_E_TSP_REPLY, "time-stamp service http://127.0.0.1:9/: HTTP status 500");
    EXPECT_STREQ(GetLastErrorDetail(), "time-stamp service http://127.0.0.1:9/: HTTP status 500");
    EXPECT_EQ(lastErrorText(),
              "The time-stamp service refused the request or gave an invalid reply. "
              "time-stamp service http://127.0.0.1:9/: HTTP status 500 (0xC2110001)");
    // Another code set afterwards never inherits the stale reason.
    SetLastError(CRYPT_E_REVOKED);
    EXPECT_STREQ(GetLastErrorDetail(), "");
    EXPECT_EQ(lastErrorText(), "The certificate is revoked. (0x80092010)");
    SetLastErrorDetail(CADES_E_TSP_REPLY, "first");
    SetLastError(CADES_E_TSP_REPLY);
    EXPECT_EQ(lastErrorText(), "The time-stamp service refused the request or gave an invalid reply. (0xC2110001)");
    // The detail lives per thread.
    SetLastErrorDetail(CERT_E_CHAINING, "mine");
    std::thread([] { EXPECT_STREQ(GetLastErrorDetail(), ""); }).join();
    EXPECT_STREQ(GetLastErrorDetail(), "mine");
    {
        ScopedEnv debug("VEXILCSP_DEBUG", "1");
        testing::internal::CaptureStderr();
        SetLastErrorDetail(CERT_E_CHAINING, "why");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexilcsp: 0x800B010A: why\n");
    }
    SetLastError(0);
}

class Verification : public Signing {
protected:
    void SetUp() override
    {
        Signing::SetUp();
        store = std::make_unique<SigningStore>(world(), std::initializer_list<std::string> {"csp/MY/01-gost256.cer"});
        std::string error;
        auto signature = plugin.sign(thumbprintOf("csp/MY/01-gost256.cer").c_str(), kData, 0, &error);
        ASSERT_NE(signature, nullptr) << error;
        bes = toBytes(*signature);
    }
    std::unique_ptr<SigningStore> store;
    Bytes bes;
};

TEST_F(Verification, ChangedDataAndMalformedSignatures)
{
    Bytes changed = kData;
    changed[1234] ^= 0x01;
    Bytes truncated(bes.begin(), bes.begin() + static_cast<long>(bes.size() / 2));
    Bytes flipped = bes;
    flipped[flipped.size() - 10] ^= 0x40;  // inside the signature value
    Bytes random(700);
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>(i * 31 + 7);
    const Bytes tsaCert = [] {
        const std::string der = testsupport::readFile(world().pki("extra/tsa.cer"));
        return Bytes(der.begin(), der.end());
    }();

    struct Case {
        const char* name;
        int type;
        Bytes signature;
        Bytes data;
        bool valid;
        std::string err;
    } cases[] = {
        {"valid", 2, bes, kData, true, ""},
        {"one byte of data changed", 2, bes, changed, false, ""},
        {"truncated DER", 2, truncated, kData, false, ""},
        {"signature value changed", 2, flipped, kData, false, ""},
        {"random bytes", 2, random, kData, false, ""},
        {"a certificate, not a signature", 2, tsaCert, kData, false, ""},
        {"BES lacks the time-stamp of T", 4, bes, kData, false, ""},
        {"BES lacks what X Long Type 1 needs", 3, bes, kData, false, ""},
        {"type 0", 0, bes, kData, false, "Unknown signature type.\n"},
        {"type 1", 1, bes, kData, false, "Unknown signature type.\n"},
        {"type 7", 7, bes, kData, false, "Unknown signature type.\n"},
        {"empty signature wins over the type", 7, {}, kData, false, "Empty signature or data.\n"},
        {"empty data", 2, bes, {}, false, "Empty signature or data.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(plugin.verify(static_cast<SignatureType>(c.type), c.signature, c.data), c.valid);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST_F(Verification, EveryMutationIsRefusedWithoutACrash)
{
    // Single-byte changes spread over the whole DER, and cut lengths in steps:
    // versions, content type and signature algorithm are not signed, yet
    // changing them must not pass either.
    const std::size_t step = std::max<std::size_t>(1, bes.size() / 250);
    int accepted = 0;
    for (std::size_t at = 0; at < bes.size(); at += step) {
        Bytes mutated = bes;
        mutated[at] ^= 0x5A;
        testing::internal::CaptureStderr();
        if (plugin.verify(SignatureType::CAdES_BES, mutated, kData)) {
            ++accepted;
            ADD_FAILURE() << "accepted with byte " << at << " of " << bes.size() << " changed";
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const Bytes cut(bes.begin(), bes.begin() + static_cast<long>(at));
        testing::internal::CaptureStderr();
        if (!cut.empty() && plugin.verify(SignatureType::CAdES_BES, cut, kData)) ++accepted;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(accepted, 0);
}

TEST_F(Verification, CadesTFromTheLibraryIsAcceptedAsType4)
{
    PCCERT_CONTEXT certificate = findCertificate(thumbprintOf("csp/MY/01-gost256.cer").c_str());
    ASSERT_NE(certificate, nullptr);
    std::unique_ptr<const CERT_CONTEXT, Deleter<CertFreeCertificateContext>> owned(certificate);
    const Bytes cadesT = testsupport::signCadesT(certificate, world().tsa().url(), kData);
    ASSERT_FALSE(cadesT.empty()) << lastErrorText();

    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_T, cadesT, kData));
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_BES, cadesT, kData));
    EXPECT_FALSE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, cadesT, kData));
    Bytes changed = kData;
    changed[0] ^= 1;
    EXPECT_FALSE(plugin.verify(SignatureType::CAdES_T, cadesT, changed));
}

TEST(SizeLimits, LengthsBeyond32BitsAreRefused)
{
    EXPECT_TRUE(fitsIn32Bits(0xFFFFFFFFull));
    EXPECT_FALSE(fitsIn32Bits(0x100000000ull));
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
