// Verification as a careful verifier does it: signatures from every kind of
// time-stamp service, signatures made by OpenSSL, and the trust of signers
// and TSAs at the time that counts. A GOST test PKI whose CRLs are served
// from 127.0.0.1, and time-stamp authorities on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cades/cades.h"
#include "cades/cades_oids.h"
#include "cades_t_signing.h"
#include "certificates/certificates.h"
#include "frame/crypto_pro_plugin.h"
#include "signing/signing.h"
#include "signing_world.h"
#include "test_support.h"
#include "tsa_server.h"
#include "vexilcsp/deleter.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Options = testsupport::TimeStampAuthority::Options;
using testsupport::ScopedEnv;
using testsupport::SigningStore;

// Unix seconds given to the test TSA as Options::time. The rows of
// TrustOfSignersAndTimeStampAuthorities pick one of them.
constexpr long long k2025March = 1740787200;      // before the revocation and the lapsed certificate's expiry
constexpr long long k2025September = 1756684800;  // after both

testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

// 3000 bytes of i*13 kept in its low byte, so i=20 gives 260, stored as 4. Every signature in
// these tests is made over these bytes.
const Bytes kData = [] {
    Bytes data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<unsigned char>(i * 13));
    return data;
}();

// Copies getLength() bytes instead of stopping at a zero byte, so the zero padding of a returned
// signature survives.
Bytes toBytes(const GooString& text) { return Bytes(text.c_str(), text.c_str() + text.getLength()); }

// Widens each byte to one wide character, which suits the ASCII URL it is used for.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The signature without the zero padding after its DER.
Bytes trimmed(const Bytes& padded)
{
    const unsigned char* p = padded.data();
    // d2i_CMS_ContentInfo moves p past the DER it parsed, so [data, p) is the signature itself.
    // Input that does not parse gives an empty result.
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(padded.size())));
    return cms ? Bytes(padded.data(), p) : Bytes();
}

// openssl cms -verify with the GOST engine, trusting the test root.
testsupport::ProcessResult opensslVerify(const Bytes& signature)
{
    return testsupport::opensslVerify(world(), signature, kData);
}

// A detached signature over kData by openssl cms -sign; signer is a PKI
// name with work/NAME.pem and keys/NAME.key.pem.
Bytes opensslSign(const std::string& signer, const std::vector<std::string>& extra)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "data.bin", std::string(kData.begin(), kData.end()));
    // The flags in extra come after the fixed ones, so an extra -signer and -inkey add a second
    // signer after this one.
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-engine", "gost", "-binary", "-md", "md_gost12_256",
                                     "-in", dir / "data.bin", "-outform", "DER", "-out", dir / "sig.der",
                                     "-signer", world().pki("work/" + signer + ".pem"),
                                     "-inkey", world().pki("keys/" + signer + ".key.pem")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto result = testsupport::runProcess(argv);
    // A failed openssl run is only recorded, and whatever sig.der holds, possibly nothing, is
    // returned for the caller to check.
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string der = testsupport::readFile(dir / "sig.der");
    return Bytes(der.begin(), der.end());
}

// openssl cms -sign -stream embeds the content; a streaming signer of a
// detached signature writes the same BER without it. Cuts the eContent
// ([0] { OCTET STRING chunks }, indefinite lengths) out of encapContentInfo.
Bytes detachStreamed(const Bytes& ber)
{
    // 30 80 | 06 09 <signedData> | A0 80 | 30 80 | 02 01 v | 31 L <algorithms> | 30 80 | 06 09 <data> | A0 80 ...
    std::size_t at = 2 + 11 + 2 + 2 + 3;
    // at starts at 20, past the ContentInfo header, its OID, the [0] wrapper, the SignedData
    // header and its version. The digestAlgorithms SET found there must have a one-byte length
    // below 0x80, or the result is empty.
    if (ber.size() < at + 2 || ber[at] != 0x31 || ber[at + 1] >= 0x80) return {};
    // Skips that SET, the encapContentInfo header and its OID. With a SET length of 14, at becomes
    // 20 + 2 + 14 + 2 + 11 = 49, where the eContent begins, and start records that position.
    at += 2 + ber[at + 1] + 2 + 11;
    const std::size_t start = at;
    // Only the streamed shape is taken: a [0] of indefinite length holding a constructed OCTET
    // STRING (tag 0x24) of indefinite length.
    if (ber.size() < at + 4 || ber[at] != 0xA0 || ber[at + 1] != 0x80 || ber[at + 2] != 0x24 || ber[at + 3] != 0x80)
        return {};
    at += 4;
    while (at + 2 <= ber.size() && ber[at] == 0x04) {  // definite-length chunks
        // A short length is the second byte. A long one, such as 0x82 0x10 0x00 for 4096 bytes,
        // takes count = 2 following bytes, so the header is 4 bytes.
        std::size_t length = ber[at + 1], header = 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | ber[at + 2 + i];
            header += count;
        }
        at += header + length;
    }
    // The chunks must be followed by two end-of-contents markers, one for the OCTET STRING and one
    // for [0]; otherwise the result is empty.
    if (at + 4 > ber.size() || ber[at] || ber[at + 1] || ber[at + 2] || ber[at + 3]) return {};
    // Joins the bytes before the eContent to those after its markers, leaving encapContentInfo
    // with only its content type.
    Bytes detached(ber.begin(), ber.begin() + static_cast<long>(start));
    detached.insert(detached.end(), ber.begin() + static_cast<long>(at + 4), ber.end());
    return detached;
}

class Verification : public testing::Test {
protected:
    void SetUp() override { testsupport::useLanguage(""); }
    void TearDown() override
    {
        // world() is shared by every test, so the TSA options, CRL availability and TSA mode go
        // back to their defaults after each one. The trust test also calls this between its rows.
        world().tsa().setOptions({});
        world().crlAvailable = true;
        world().tsa().setMode(testsupport::TimeStampAuthority::Mode::Answer);
    }

    std::string thumbprint(const std::string& file) { return world().thumbprint(file); }

    // CAdES-T by the CAdES library itself (the plug-in refuses an expired signer).
    Bytes cadesT(const std::string& certificateFile)
    {
        PCCERT_CONTEXT certificate = findCertificate(thumbprint(certificateFile).c_str());
        EXPECT_NE(certificate, nullptr);
        if (!certificate) return {};
        // Owning the context frees it however this function returns.
        std::unique_ptr<const CERT_CONTEXT, Deleter<CertFreeCertificateContext>> owned(certificate);
        const Bytes signature = testsupport::signCadesT(certificate, world().tsa().url(), kData);
        EXPECT_FALSE(signature.empty()) << lastErrorText();
        return signature;
    }

    Bytes xLong(std::string* error = nullptr)
    {
        std::string reason;
        // The reason is copied to error when the caller asks for it, and a missing result becomes
        // an empty vector.
        auto signature = plugin.signUsingCadesXLongType1(thumbprint("csp/MY/01-gost256.cer").c_str(), kData,
                                                         wide(world().tsa().url()).c_str(), 0, &reason);
        if (error) *error = reason;
        return signature ? toBytes(*signature) : Bytes();
    }

    CryptoProPlugin plugin;
};

TEST_F(Verification, XLongAgainstEveryKindOfTimeStampService)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const std::string ca = world().pki("ca.pem");
    struct Case {
        const char* name;
        // Each case edits default Options. The lambdas that capture ca by reference run inside
        // this test, while ca still lives.
        std::function<void(Options&)> set;
    } cases[] = {
        {"names itself, as deployed services do", [](Options&) {}},
        {"anonymous", [](Options& o) { o.namesItself = false; }},
        {"with its chain", [&](Options& o) { o.includesChain = true, o.chainPem = ca; }},
        {"signing-certificate v1 (SHA-1)", [](Options& o) { o.essV1 = true; }},
        {"signing-certificate-v2, GOST 2012-256", [](Options& o) { o.essDigest = "md_gost12_256"; }},
        {"signing-certificate-v2, GOST 2012-512", [](Options& o) { o.essDigest = "md_gost12_512"; }},
        {"a chain of ESSCertIDs", [&](Options& o) { o.essChain = true, o.chainPem = ca; }},
        {"v1 chain of ESSCertIDs", [&](Options& o) { o.essV1 = o.essChain = true, o.chainPem = ca; }},
        {"a 2012-512 key",
         [&](Options& o) {
             o.certificatePem = world().pki("extra/tsa512.pem");
             o.keyPem = world().pki("keys/tsa512.key.pem");
             o.signerDigest = "md_gost12_512";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        c.set(options);
        world().tsa().setOptions(options);
        std::string error;
        const Bytes padded = xLong(&error);
        ASSERT_FALSE(padded.empty()) << error;
        const Bytes der = trimmed(padded);
        // The plug-in returns the signature followed by padding, so the DER found by trimmed is
        // shorter. The plug-in judges the padded bytes, and openssl judges the DER alone.
        ASSERT_LT(der.size(), padded.size());  // padded, exactly as returned
        EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, padded, kData));
        const auto openssl = opensslVerify(der);
        EXPECT_EQ(openssl.status, 0) << openssl.err;
    }
}

TEST_F(Verification, PaddingOnlyByZeros)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const Bytes padded = xLong();
    ASSERT_FALSE(padded.empty());
    // The last byte is padding. Once it is 0x01, the trailing bytes are no longer all zeros, and
    // verification must fail.
    Bytes junk = padded;
    junk.back() = 0x01;
    EXPECT_FALSE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, junk, kData));
    const Bytes bes = opensslSign("gost256", {"-cades"});
    Bytes besPadded = bes;
    // 700 zero bytes after an openssl CAdES-BES are accepted, but a single 0x30 after them is not:
    // only zeros may follow the DER.
    besPadded.resize(bes.size() + 700, 0);
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_BES, besPadded, kData));
    besPadded.push_back(0x30);
    EXPECT_FALSE(plugin.verify(SignatureType::CAdES_BES, besPadded, kData));
}

TEST_F(Verification, SignaturesMadeByOpenSsl)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool valid;
    } cases[] = {
        {"CMS without CAdES attributes", {}, false},
        {"-cades", {"-cades"}, true},
        {"-cades -stream (BER, indefinite lengths), detached", {"-cades", "-stream"}, true},
        {"-cades -keyid", {"-cades", "-keyid"}, true},
        {"two signers, the first judged",
         {"-cades", "-signer", world().pki("work/nolink.pem"), "-inkey", world().pki("keys/nolink.key.pem")},
         true},
        {"-noattr", {"-noattr"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes signature = opensslSign("gost256", c.options);
        ASSERT_FALSE(signature.empty());
        // The BER case is found by its name containing BER, so renaming it drops the detaching
        // below.
        if (std::string(c.name).find("BER") != std::string::npos) {
            ASSERT_EQ(signature[1], 0x80);  // really written with an indefinite length
            EXPECT_FALSE(plugin.verify(SignatureType::CAdES_BES, signature, kData));  // attached: not ours to judge
            // With the eContent cut out, the same streamed BER is judged as a detached signature.
            signature = detachStreamed(signature);
            ASSERT_FALSE(signature.empty());
        }
        // The expectations have the plug-in reject signatures made without -cades or with -noattr.
        // With two signers, the first one, gost256, decides.
        EXPECT_EQ(plugin.verify(SignatureType::CAdES_BES, signature, kData), c.valid) << lastErrorText();
    }
}

// Replaces an unsigned attribute's single value (not covered by any
// time-stamp: the values of X Long Type 1).
Bytes withUnsignedValue(const Bytes& signature, const char* oid, const Bytes& value)
{
    const unsigned char* p = signature.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    // Works on the first signer only, and on the first attribute with the OID. The value given
    // must be a whole encoded SEQUENCE, tag and length included.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    const int index = CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1);
    X509_ATTRIBUTE* old = CMS_unsigned_delete_attr(signer, index);
    X509_ATTRIBUTE_free(old);
    CMS_unsigned_add1_attr_by_OBJ(signer, object.get(), V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()));
    unsigned char* der = nullptr;
    // An encoding failure gives a length of zero or less, and so an empty result.
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    Bytes result(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return result;
}

Bytes certificateDer(const std::string& file)
{
    const std::string der = testsupport::readFile(world().pki(file));
    return Bytes(der.begin(), der.end());
}

Bytes sequenceOf(const std::vector<Bytes>& items)
{
    Bytes content;
    for (const auto& item : items) content.insert(content.end(), item.begin(), item.end());
    // The length is always written as 0x82 plus two bytes, so the content must stay under 65536
    // bytes. For example, 1200 bytes of certificates give 30 82 04 B0.
    Bytes result = {0x30, 0x82, static_cast<unsigned char>(content.size() >> 8), static_cast<unsigned char>(content.size())};
    result.insert(result.end(), content.begin(), content.end());
    return result;
}

TEST_F(Verification, XLongValuesInAnyOrderWithExtras)
{
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const Bytes der = trimmed(xLong());
    ASSERT_FALSE(der.empty());
    const Bytes ca = certificateDer("csp/CA/ca.cer"), root = certificateDer("csp/ROOT/root.cer"),
                stranger = certificateDer("extra/otherroot.cer");
    // Only the certificate-values attribute changes. The order of its certificates and an extra
    // unreferenced one do not matter, but leaving out the CA certificate makes verification fail.
    struct Case {
        const char* name;
        std::vector<Bytes> values;
        bool valid;
    } cases[] = {
        {"as written", {ca, root}, true},
        {"another order", {root, ca}, true},
        {"another order and a certificate more", {stranger, root, ca}, true},
        {"a referenced certificate missing", {root, stranger}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes changed = withUnsignedValue(der, cades::kCertificateValuesOid, sequenceOf(c.values));
        EXPECT_EQ(plugin.verify(SignatureType::CAdES_X_Long_Type_1, changed, kData), c.valid);
    }
}

TEST_F(Verification, TrustOfSignersAndTimeStampAuthorities)
{
    struct Row {
        const char* name;
        std::vector<std::string> mine;
        std::function<Bytes()> make;
        SignatureType type;
        bool valid;
        // Runs in each row after the reset and before signing, setting the time the TSA stamps
        // with.
        std::function<void()> before = [] {};
    };
    const std::string otherRoot = world().pki("extra/otherroot.pem");
    const Options before2025June = [] {
        Options o;
        o.time = k2025March;
        return o;
    }();
    const Options after2025June = [] {
        Options o;
        o.time = k2025September;
        return o;
    }();
    // The lapsed and revoked certificates stay acceptable under CAdES-T only when the token's time
    // comes before their expiry or revocation. Judged as CAdES-BES, the same lapsed signature
    // fails.
    std::vector<Row> rows = {
        {"a self-made certificate with a real person's name", {}, [] { return opensslSign("impostor", {"-cades"}); },
         SignatureType::CAdES_BES, false},
        {"a root not in ROOT", {}, [&] { return opensslSign("stranger", {"-cades", "-certfile", otherRoot}); },
         SignatureType::CAdES_BES, false},
        {"a revoked signer", {}, [] { return opensslSign("revoked", {"-cades"}); }, SignatureType::CAdES_BES, false},
        {"an intact signer of the same PKI", {}, [] { return opensslSign("gost256", {"-cades"}); },
         SignatureType::CAdES_BES, true},
        {"CAdES-T stamped while the certificate was valid", {"extra/lapsed.cer"},
         [&] { return cadesT("extra/lapsed.cer"); }, SignatureType::CAdES_T, true,
         [&] { world().tsa().setOptions(before2025June); }},
        {"the same as CAdES-BES, judged now", {"extra/lapsed.cer"}, [&] { return cadesT("extra/lapsed.cer"); },
         SignatureType::CAdES_BES, false, [&] { world().tsa().setOptions(before2025June); }},
        {"CAdES-T stamped before the revocation", {"extra/revoked.cer"}, [&] { return cadesT("extra/revoked.cer"); },
         SignatureType::CAdES_T, true, [&] { world().tsa().setOptions(before2025June); }},
        {"CAdES-T stamped after the revocation", {"extra/revoked.cer"}, [&] { return cadesT("extra/revoked.cer"); },
         SignatureType::CAdES_T, false, [&] { world().tsa().setOptions(after2025June); }},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty store and the default TSA and CRL state. TearDown is
        // called here because the fixture's own TearDown runs only after the whole test.
        SigningStore store(world(), {});
        TearDown();
        row.before();
        std::unique_ptr<SigningStore> mine;
        // Rows that sign with their own certificate get a second store holding mine[0], and only
        // that entry. It is declared after store, so it goes away first.
        if (!row.mine.empty()) mine = std::make_unique<SigningStore>(world(), std::initializer_list<std::string> {row.mine[0]});
        const Bytes signature = row.make();
        ASSERT_FALSE(signature.empty());
        EXPECT_EQ(plugin.verify(row.type, signature, kData), row.valid);
    }
}

// The token's bytes as they stand in the signature (its attribute value).
Bytes timeStampToken(const Bytes& signature)
{
    const unsigned char* p = signature.data();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    CMS_SignerInfo* signer = cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0) : nullptr;
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(cades::kSignatureTimeStampOid, 1));
    const int index = signer ? CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1) : -1;
    // value->value.sequence holds the attribute value's complete encoding, so the returned bytes
    // can be found verbatim in the signature. A missing signer, a missing attribute or a
    // non-SEQUENCE value gives an empty result.
    ASN1_TYPE* value = index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    if (!value || value->type != V_ASN1_SEQUENCE) return {};
    const unsigned char* data = ASN1_STRING_get0_data(value->value.sequence);
    return Bytes(data, data + ASN1_STRING_length(value->value.sequence));
}

TEST_F(Verification, EveryByteOfTheTimeStampTokenCounts)
{
    // Versions, algorithm identifiers and certificates in a token are not
    // all covered by its signature; none of them may change unnoticed.
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});
    const Bytes signature = cadesT("csp/MY/01-gost256.cer");
    const Bytes token = timeStampToken(signature);
    ASSERT_FALSE(token.empty());
    // The token's position in the signature, found by its bytes, bounds the loop below.
    const auto at = std::search(signature.begin(), signature.end(), token.begin(), token.end());
    ASSERT_NE(at, signature.end());
    // The unchanged signature must verify, or every refusal below would prove nothing.
    ASSERT_TRUE(plugin.verify(SignatureType::CAdES_T, signature, kData));
    const std::size_t start = static_cast<std::size_t>(at - signature.begin());
    for (std::size_t i = start; i < start + token.size(); ++i) {
        Bytes mutated = signature;
        // XOR with the nonzero 0x5A always changes the byte. There is one copy per token byte, and
        // each must be refused.
        mutated[i] ^= 0x5A;
        EXPECT_FALSE(plugin.verify(SignatureType::CAdES_T, mutated, kData)) << "token byte " << i - start;
    }
}

TEST_F(Verification, XLongNeedsNoServiceAndNoCache)
{
    Bytes signature;
    {
        // Signing happens in its own scope, so its store and CRL cache are gone before verifying.
        SigningStore store(world(), {"csp/MY/01-gost256.cer"});
        signature = xLong();
        ASSERT_FALSE(signature.empty());
    }
    SigningStore fresh(world(), {});  // an empty CRL cache
    // With no CRL to download and the TSA answering with errors, X Long Type 1 must rest on the
    // values it carries.
    world().crlAvailable = false;
    world().tsa().setMode(testsupport::TimeStampAuthority::Mode::ServerError);
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, signature, kData));
    // CAdES-T of the same signature needs revocation data from outside.
    EXPECT_FALSE(plugin.verify(SignatureType::CAdES_T, signature, kData));
    // GetLastError reports why the CAdES-T check failed.
    EXPECT_EQ(GetLastError(), CERT_E_REVOCATION_FAILURE);
}

TEST_F(Verification, TimeStampAuthorityMustBeTrusted)
{
    Options stranger;
    stranger.certificatePem = world().pki("extra/tsastranger.pem");
    stranger.keyPem = world().pki("keys/tsastranger.key.pem");
    // Every signing in this test gets its tokens from this TSA, whose root the store does not hold
    // at first.
    world().tsa().setOptions(stranger);
    SigningStore store(world(), {"csp/MY/01-gost256.cer"});

    // Signing refuses its tokens, and says why.
    std::string error;
    EXPECT_TRUE(xLong(&error).empty());
    EXPECT_NE(error.find("the time-stamp authority is not trusted"), std::string::npos) << error;
    EXPECT_NE(error.find(world().tsa().url()), std::string::npos) << error;

    // A signature whose TSA was trusted where it was made, and is not here.
    const std::string extraRoot = store.root() + "/ROOT/otherroot.cer";
    testsupport::writeFile(extraRoot, testsupport::readFile(world().pki("extra/otherroot.cer")));
    const Bytes signature = xLong(&error);
    ASSERT_FALSE(signature.empty()) << error;
    EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, signature, kData));
    // Once the root is removed, verification must fail because of the TSA alone.
    std::filesystem::remove(extraRoot);
    {
        // With VEXILCSP_DEBUG set, the reason goes to stderr, and exactly one line of it is
        // expected.
        ScopedEnv debug("VEXILCSP_DEBUG", "1");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, signature, kData));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the time-stamp authority is not trusted"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
