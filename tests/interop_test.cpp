// The stock openssl command line on the serving end: time-stamps made by
// `openssl ts -reply` and OCSP answers made by `openssl ocsp`, each set up as
// an ordinary deployment would be, so that a fault our client shares with our
// own test servers cannot pass. The signatures are then checked by openssl
// again (cms -verify, ts -verify, ocsp -respin).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cades/cades_oids.h"
#include "cms_reading.h"
#include "frame/crypto_pro_plugin.h"
#include "http_server.h"
#include "signing_world.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::SigningStore;

testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

const Bytes kData = [] {
    Bytes data;
    for (int i = 0; i < 4000; ++i) data.push_back(static_cast<unsigned char>(i * 7 + 3));
    return data;
}();

constexpr const char* kSigner = "csp/MY/01-gost256.cer";
constexpr const char* kRevokedMessage = "the certificate was revoked (0x80092010)";

// An HTTP service on 127.0.0.1 whose every answer is made by the openssl
// command line: the request body goes to a file, the command writes the
// reply to another. The HTTP part is ours because openssl ocsp -port listens
// on every interface; what is answered is openssl's alone.
class OpensslService {
public:
    // The command line for one request, from the request and reply files.
    using Command = std::function<std::vector<std::string>(const std::string& request, const std::string& reply)>;

    explicit OpensslService(std::string replyType)
        : replyType_(std::move(replyType)),
          server_([this](const HttpRequest& request) { return answer(request); })
    {
    }

    std::string url() const { return server_.url(); }
    std::size_t requestCount() const { return server_.requests().size(); }

    // Answers with this command and OPENSSL_CONF from now on; none: every
    // connection closes without a reply, as a service that has stopped.
    void serve(Command command, std::string config = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        command_ = std::move(command);
        config_ = std::move(config);
    }
    void stop() { serve(nullptr); }

    // What openssl wrote on standard error the last time it failed.
    std::string lastFailure() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastFailure_;
    }

private:
    HttpReply answer(const HttpRequest& request)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!command_) return {0, "", ""};
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "request.der", request.body);
        std::map<std::string, std::optional<std::string>> env;
        if (!config_.empty()) env["OPENSSL_CONF"] = config_;
        const auto run = testsupport::runProcess(command_(dir / "request.der", dir / "reply.der"), env);
        if (run.status != 0 || !testsupport::fileExists(dir / "reply.der")) {
            lastFailure_ = run.err;
            return {500, "text/plain", run.err};
        }
        return {200, replyType_, testsupport::readFile(dir / "reply.der")};
    }

    std::string replyType_;
    mutable std::mutex mutex_;
    Command command_;
    std::string config_;
    std::string lastFailure_;
    testsupport::HttpServer server_;
};

// Made before the test PKI, whose certificates name it as their responder.
OpensslService* ocspService = nullptr;

// openssl ocsp over one CA's database, signing as rsigner.
void serveOcsp(const testsupport::TempDir& dir, const std::string& signer, const std::string& key,
               const std::vector<std::string>& extra = {})
{
    const std::string config = dir / "ocsp.cnf";
    testsupport::writeFile(config, testsupport::kGostOpensslConfig);
    const std::string pki = world().pki();
    ocspService->serve(
        [=](const std::string& request, const std::string& reply) {
            std::vector<std::string> argv = {"openssl", "ocsp", "-index", pki + "/ocsp/ca.index", "-CA",
                                             pki + "/ca.pem", "-rsigner", pki + "/" + signer, "-rkey",
                                             pki + "/" + key, "-reqin", request, "-respout", reply};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
        },
        config);
}

// What a time-stamp authority is set up with; more holds lines that replace
// those written before them.
struct TsaSetup {
    std::string essAlgorithm = "sha256";  // ess_cert_id_alg: SHA-1 gives signing-certificate, others -v2
    std::string more;
    std::string signer = "tsa";  // extra/NAME.pem and keys/NAME.key.pem of the PKI
    std::string signerDigest = "md_gost12_256";
};

// A time-stamp authority's configuration as openssl.cnf ships it, with the
// GOST engine loaded by its openssl_conf section (ts has no -engine).
std::string tsaConfig(const testsupport::TempDir& dir, const TsaSetup& setup)
{
    const std::string pki = world().pki();
    testsupport::writeFile(dir / "tsaserial", "01\n");
    testsupport::writeFile(dir / "none.pem", "");  // for certs: the signer's certificate alone
    testsupport::writeFile(dir / "chain.pem", testsupport::readFile(pki + "/ca.pem") +
                                                  testsupport::readFile(pki + "/root.pem"));
    return "oid_section = new_oids\n" + std::string(testsupport::kGostOpensslConfig) +
           "[ new_oids ]\n"
           "tsa_policy1 = 1.2.643.2.2.38.4\n"
           "tsa_policy2 = 1.2.3.4.5.6\n"
           "[ tsa ]\n"
           "default_tsa = tsa_config1\n"
           "[ tsa_config1 ]\n"
           "dir = " + dir.path() + "\n"
           "serial = $dir/tsaserial\n"
           "crypto_device = builtin\n"
           "signer_cert = " + pki + "/extra/" + setup.signer + ".pem\n"
           "certs = $dir/chain.pem\n"
           "signer_key = " + pki + "/keys/" + setup.signer + ".key.pem\n"
           "signer_digest = " + setup.signerDigest + "\n"
           "default_policy = tsa_policy1\n"
           "other_policies = tsa_policy2\n"
           "digests = md_gost12_256, md_gost12_512, sha256, sha384, sha512\n"
           "accuracy = secs:1, millisecs:500, microsecs:100\n"
           "clock_precision_digits = 0\n"
           "ordering = yes\n"
           "tsa_name = yes\n"
           "ess_cert_id_chain = yes\n"
           "ess_cert_id_alg = " + setup.essAlgorithm + "\n" + setup.more;
}

class TimeStampService {
public:
    TimeStampService() : service_("application/timestamp-reply") {}
    std::string url() const { return service_.url() + "/tsp"; }
    std::wstring wideUrl() const
    {
        const std::string narrow = url();
        return std::wstring(narrow.begin(), narrow.end());
    }
    OpensslService& service() { return service_; }

    void configure(const TsaSetup& setup = {})
    {
        const std::string config = dir_ / "tsa.cnf";
        testsupport::writeFile(config, tsaConfig(dir_, setup));
        const std::string key = world().pki("keys/" + setup.signer + ".key.pem");
        const std::string signer = world().pki("extra/" + setup.signer + ".pem");
        service_.serve(
            [=](const std::string& request, const std::string& reply) -> std::vector<std::string> {
                return {"openssl", "ts",     "-reply",  "-config", config, "-queryfile", request,
                        "-inkey",  key,      "-signer", signer,    "-out", reply};
            },
            config);
    }

private:
    testsupport::TempDir dir_;
    OpensslService service_;
};

// The signature without the zero padding after its DER.
Bytes trimmed(const Bytes& padded)
{
    const auto parts = testsupport::children(padded);
    return parts.empty() ? Bytes() : parts[0].whole;
}

Bytes toBytes(const GooString& text) { return Bytes(text.c_str(), text.c_str() + text.getLength()); }

// openssl ts -verify over the signature time-stamp token a signature
// carries: its imprint is the digest of the signature value.
testsupport::ProcessResult opensslVerifyTimeStamp(const Bytes& signature)
{
    testsupport::TempDir dir;
    const Bytes token = testsupport::unsignedValue(signature, cades::kSignatureTimeStampOid);
    const Bytes value = testsupport::signatureValue(signature);
    if (token.empty() || value.empty()) return {1, "", "no signature time-stamp token or signature value"};
    testsupport::writeFile(dir / "token.der", std::string(token.begin(), token.end()));
    testsupport::writeFile(dir / "value.bin", std::string(value.begin(), value.end()));
    testsupport::writeFile(dir / "openssl.cnf", testsupport::kGostOpensslConfig);
    return testsupport::runProcess({"openssl", "ts", "-verify", "-token_in", "-in", dir / "token.der", "-data",
                                    dir / "value.bin", "-CAfile", world().pki("root.pem"), "-untrusted",
                                    world().pki("ca.pem")},
                                   {{"OPENSSL_CONF", dir / "openssl.cnf"}});
}

class Interop : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useLanguage("");
        serveOcsp(dir_, "ca.pem", "keys/ca.key.pem");
        world().crlAvailable = true;
    }
    void TearDown() override
    {
        ocspService->stop();
        world().crlAvailable = true;
    }

    std::string sign(const std::string& certificate, std::string* error)
    {
        auto signature = plugin.sign(world().thumbprint(certificate).c_str(), kData, 0, error);
        return signature ? std::string(signature->c_str(), signature->getLength()) : std::string();
    }

    Bytes xLong(const std::wstring& tsaUrl, std::string* error, const std::string& signer = kSigner)
    {
        auto signature =
            plugin.signUsingCadesXLongType1(world().thumbprint(signer).c_str(), kData, tsaUrl.c_str(), 0, error);
        return signature ? toBytes(*signature) : Bytes();
    }

    testsupport::TempDir dir_;
    TimeStampService tsa_;
    CryptoProPlugin plugin;
};

TEST_F(Interop, XLongType1AgainstOpensslTimeStampAuthority)
{
    constexpr const char* k512Signer = "csp/MY/02-gost512.cer";
    SigningStore store(world(), {kSigner, k512Signer});
    struct Case {
        const char* name;
        TsaSetup setup;
        const char* signer = kSigner;  // a 2012-512 key asks for a GOST 2012-512 imprint
    } cases[] = {
        {"ESSCertIDs of the chain, SHA-1", {"sha1", "", "tsa", "md_gost12_256"}},
        {"ESSCertIDv2s of the chain, SHA-256", {"sha256", "", "tsa", "md_gost12_256"}},
        {"ESSCertIDv2s of the chain, GOST 2012-256", {"md_gost12_256", "", "tsa", "md_gost12_256"}},
        {"the signer's ESSCertIDv2 alone, no name, no chain",
         {"sha256", "ess_cert_id_chain = no\ntsa_name = no\ncerts = $dir/none.pem\n", "tsa", "md_gost12_256"}},
        {"fractions of a second in genTime", {"md_gost12_256", "clock_precision_digits = 3\n", "tsa", "md_gost12_256"}},
        {"a 2012-512 key", {"md_gost12_512", "", "tsa512", "md_gost12_512"}},
        {"a 2012-512 imprint", {"md_gost12_256", "", "tsa", "md_gost12_256"}, k512Signer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsa_.configure(c.setup);
        const std::size_t asked = tsa_.service().requestCount();
        std::string error;
        const Bytes padded = xLong(tsa_.wideUrl(), &error, c.signer);
        ASSERT_FALSE(padded.empty()) << error << tsa_.service().lastFailure();
        EXPECT_EQ(tsa_.service().requestCount() - asked, 2u);  // signature and CAdES-C time-stamps
        EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, padded, kData));

        const Bytes der = trimmed(padded);
        ASSERT_LT(der.size(), padded.size());
        const auto cms = testsupport::opensslVerify(world(), der, kData);
        EXPECT_EQ(cms.status, 0) << cms.err;
        const auto ts = opensslVerifyTimeStamp(der);
        EXPECT_EQ(ts.status, 0) << ts.out << ts.err;
        EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;
    }
}

// A service that takes no GOST digest answers "rejection" (badAlg): the
// signing stops with the service's refusal and what it said.
TEST_F(Interop, RefusalFromOpensslTimeStampAuthority)
{
    SigningStore store(world(), {kSigner});
    tsa_.configure({"sha256", "digests = sha256, sha384, sha512\n", "tsa", "md_gost12_256"});
    std::string error;
    EXPECT_TRUE(xLong(tsa_.wideUrl(), &error).empty());
    EXPECT_GT(tsa_.service().requestCount(), 0u);
    // What the service said reaches the user.
    EXPECT_NE(error.find("time-stamp service " + tsa_.url()), std::string::npos) << error;
    EXPECT_NE(error.find("rejection"), std::string::npos) << error;
    EXPECT_NE(error.find("badAlg"), std::string::npos) << error;
}

TEST_F(Interop, RevocationFromOpensslOcspResponder)
{
    struct Case {
        const char* name;
        const char* signer;  // -rsigner and -rkey, PKI files
        const char* key;
        std::vector<std::string> extra;
    } cases[] = {
        {"the issuing CA signs", "ca.pem", "keys/ca.key.pem", {}},
        {"the issuing CA signs, its certificate left out", "ca.pem", "keys/ca.key.pem", {"-resp_no_certs"}},
        {"a delegated responder named by its key, answers kept a day", "extra/ocsp.pem", "keys/ocsp.key.pem",
         {"-resp_key_id", "-ndays", "1"}},
    };
    tsa_.configure();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only OCSP can tell: the CRL server is down, and only the root's own
        // list (for the intermediate, whose issuer has no responder) is cached.
        SigningStore store(world(), {kSigner, "extra/revoked.cer"});
        testsupport::writeFile(store.root() + "/CRL/root.crl", testsupport::readFile(world().pki("crl/root.crl")));
        world().crlAvailable = false;
        serveOcsp(dir_, c.signer, c.key, c.extra);

        std::size_t asked = ocspService->requestCount();
        std::string error = "untouched";
        EXPECT_FALSE(sign(kSigner, &error).empty()) << error << ocspService->lastFailure();
        EXPECT_EQ(error, "untouched");
        EXPECT_GT(ocspService->requestCount(), asked);

        asked = ocspService->requestCount();
        EXPECT_TRUE(sign("extra/revoked.cer", &error).empty());
        EXPECT_EQ(error, kRevokedMessage);
        EXPECT_GT(ocspService->requestCount(), asked);

        error.clear();
        const Bytes padded = xLong(tsa_.wideUrl(), &error);
        ASSERT_FALSE(padded.empty()) << error << ocspService->lastFailure();
        const std::vector<Bytes> answers = testsupport::ocspValues(trimmed(padded));
        ASSERT_FALSE(answers.empty());
        bool signerGood = false;
        for (const auto& answer : answers) {
            const auto read = testsupport::opensslReadOcsp(world(), answer);
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_NE(read.err.find("Response verify OK"), std::string::npos) << read.err;
            signerGood |= read.out.find("Serial Number: A1B2C3") != std::string::npos &&
                          read.out.find("Cert Status: good") != std::string::npos;
        }
        EXPECT_TRUE(signerGood);

        // Verified offline with both services stopped.
        ocspService->stop();
        tsa_.service().stop();
        const std::size_t ocspAsked = ocspService->requestCount(), tsaAsked = tsa_.service().requestCount();
        EXPECT_TRUE(plugin.verify(SignatureType::CAdES_X_Long_Type_1, padded, kData));
        EXPECT_EQ(ocspService->requestCount(), ocspAsked);
        EXPECT_EQ(tsa_.service().requestCount(), tsaAsked);
        tsa_.configure();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    OpensslService ocsp("application/ocsp-response");
    ocspService = &ocsp;
    // gtest owns the environment; the PKI's certificates name openssl's responder.
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment(true, ocsp.url() + "/ocsp"));
    return RUN_ALL_TESTS();
}
