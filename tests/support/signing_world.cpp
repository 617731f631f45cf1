/*
 * Builds the shared test PKI for a run and the loopback services its certificates point to.
 * SigningWorld first starts the CRL/AIA file server and the OCSP responder, so that their URLs,
 * with ports chosen at start, can be passed to make-test-pki.sh. Only after the script has run
 * does it start the time-stamp authority, on a key the script makes. SigningEnvironment creates
 * and destroys the single world around the test run, and the free functions hand its files to the
 * openssl command line for independent checks.
 */
#include "signing_world.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

#include "cms_reading.h"
#include "vexilcsp/deleter.h"

namespace testsupport {

namespace {
// Set by SetUp and cleared by TearDown; signingWorld() dereferences it, so it may only be called
// in between.
std::unique_ptr<SigningWorld> world;
}  // namespace

void SigningEnvironment::SetUp() { world = std::make_unique<SigningWorld>(withAia_, ocspUrl_); }
void SigningEnvironment::TearDown() { world.reset(); }
SigningWorld& signingWorld() { return *world; }

SigningWorld::SigningWorld(bool withAia, const std::string& ocspUrl)
{
    crl_ = std::make_unique<HttpServer>([this](const HttpRequest& request) -> HttpReply {
        // rfind at position 0 is a prefix test: only paths starting with /aia/ are issuer
        // certificates, and all other paths are CRLs under crl/.
        if (request.path.rfind("/aia/", 0) == 0) {
            if (!aiaAvailable || request.path.find("..") != std::string::npos) return {404, "text/plain", "gone"};
            std::string file = dir_.path() + request.path;
            // Swaps the last four characters, e.g. /aia/ca.cer becomes /aia/ca.p7c, the certs-only
            // copy.
            if (aiaAsPkcs7) file = file.substr(0, file.size() - 4) + ".p7c";
            if (!fileExists(file)) return {404, "text/plain", "no such certificate"};
            return {200, aiaAsPkcs7 ? "application/pkcs7-mime" : "application/pkix-cert", readFile(file)};
        }
        if (!crlAvailable) return {404, "text/plain", "gone"};
        const std::string file = dir_.path() + "/crl" + request.path;
        // Paths containing .. are refused, so no file outside the PKI folder is served.
        if (request.path.find("..") != std::string::npos || !fileExists(file)) return {404, "text/plain", "no such CRL"};
        return {200, "application/pkix-crl", readFile(file)};
    });
    // The responder reads the folder at each request, so it can be made before the script fills
    // it.
    ocsp_ = std::make_unique<OcspResponder>(dir_.path());
    std::map<std::string, std::optional<std::string>> env = {{"CRL_BASE_URL", crl_->url()}};
    if (withAia) {
        env["OCSP_URL"] = ocspUrl.empty() ? ocsp_->url() : ocspUrl;
        env["CA_ISSUERS_BASE_URL"] = crl_->url() + "/aia";
    }
    // A non-zero exit throws with the script's standard error, so the constructor never finishes
    // on a half-built PKI.
    const auto made = runProcess({sourceDir() + "/tests/pki/make-test-pki.sh", dir_.path()}, env);
    if (made.status != 0) throw std::runtime_error("make-test-pki.sh failed: " + made.err);
    tsa_ = std::make_unique<TimeStampAuthority>(dir_ / "extra/tsa.pem", dir_ / "keys/tsa.key.pem");
}

std::size_t SigningWorld::aiaRequestCount() const
{
    std::size_t count = 0;
    // Counts the requests the CRL server recorded, so it relies on that server's default
    // recording.
    for (const auto& request : crl_->requests()) count += request.path.rfind("/aia/", 0) == 0;
    return count;
}

std::string SigningWorld::thumbprint(const std::string& relative) const
{
    // The file is read as DER, not PEM; otherwise d2i fails and this throws.
    const std::string der = readFile(dir_ / relative);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<X509, X509_free> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509) throw std::runtime_error("not a certificate: " + relative);
    unsigned char hash[20];
    unsigned int length = 0;
    X509_digest(x509.get(), EVP_sha1(), hash, &length);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte gives two digits, high nibble first: 0x3C becomes 3C, so SHA-1's 20 bytes give
        // 40 characters.
        hex += digits[hash[i] >> 4];
        hex += digits[hash[i] & 0x0F];
    }
    return hex;
}

ProcessResult opensslVerify(const SigningWorld& world, const std::vector<unsigned char>& signature,
                            const std::vector<unsigned char>& data)
{
    TempDir dir;
    // The intermediate goes with the root: cms -verify takes no untrusted list.
    writeFile(dir / "trusted.pem", readFile(world.pki("root.pem")) + readFile(world.pki("ca.pem")));
    writeFile(dir / "sig.der", std::string(signature.begin(), signature.end()));
    writeFile(dir / "data.bin", std::string(data.begin(), data.end()));
    // -purpose any keeps the signer's key usage from failing the chain check; the result is
    // returned to the caller, not judged here.
    return runProcess({"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER", "-in",
                       dir / "sig.der", "-content", dir / "data.bin", "-CAfile", dir / "trusted.pem", "-purpose", "any",
                       "-out", "/dev/null"});
}

ProcessResult opensslReadOcsp(const SigningWorld& world, const std::vector<unsigned char>& basic)
{
    TempDir dir;
    writeFile(dir / "openssl.cnf", kGostOpensslConfig);
    writeFile(dir / "trusted.pem", readFile(world.pki("root.pem")) + readFile(world.pki("ca.pem")));
    const auto response = asOcspResponse(basic);
    // openssl is not run when the bytes do not convert; the result then reads as a failed command.
    if (response.empty()) return {1, "", "not a BasicOCSPResponse"};
    writeFile(dir / "response.der", std::string(response.begin(), response.end()));
    // -verify_other: an answer may leave out its signer's certificate when the CA signs it.
    return runProcess({"openssl", "ocsp", "-respin", dir / "response.der", "-CAfile", dir / "trusted.pem",
                       "-verify_other", dir / "trusted.pem", "-resp_text"},
                      {{"OPENSSL_CONF", dir / "openssl.cnf"}});
}

// store_ is declared before env_, so its root exists by the time env_ sets VEXILCSP_CSP_DIR to it.
SigningStore::SigningStore(const SigningWorld& world, std::initializer_list<std::string> mine, bool withRoot,
                           bool withIntermediate)
    : store_(world.pki()), env_("VEXILCSP_CSP_DIR", store_.root())
{
    if (withRoot) store_.add("ROOT", "csp/ROOT/root.cer", "root.cer");
    if (withIntermediate) store_.add("CA", "csp/CA/ca.cer", "ca.cer");
    for (const auto& from : mine) {
        // The store name is the file's last path part without its last four characters:
        // my/signer.cer gives signer.
        const std::string name = from.substr(from.find_last_of('/') + 1);
        store_.addMy(from, name.substr(0, name.size() - 4));
    }
}

}  // namespace testsupport
