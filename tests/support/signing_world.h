// A GOST test PKI whose CRL distribution points are served from 127.0.0.1,
// and a time-stamp authority on 127.0.0.1: what signing needs, for one run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "http_server.h"
#include "ocsp_responder.h"
#include "test_support.h"
#include "tsa_server.h"

namespace testsupport {

class SigningWorld {
public:
    // Starts the servers and makes the PKI; throws when that fails. With
    // withAia the certificates also name an OCSP responder and their
    // issuer's certificate (served as crl/../aia/<issuer>.cer); ocspUrl,
    // when not empty, is the responder they name instead of ocsp().
    explicit SigningWorld(bool withAia = false, const std::string& ocspUrl = {});

    std::string pki(const std::string& relative = "") const { return relative.empty() ? dir_.path() : dir_ / relative; }
    TimeStampAuthority& tsa() { return *tsa_; }
    OcspResponder& ocsp() { return *ocsp_; }
    // Whether the CRL server hands out lists (404 otherwise).
    std::atomic<bool> crlAvailable {true};
    // Whether issuers' certificates are served (404 otherwise), and as
    // PKCS#7 certs-only rather than DER.
    std::atomic<bool> aiaAvailable {true};
    std::atomic<bool> aiaAsPkcs7 {false};
    std::size_t aiaRequestCount() const;

    // SHA-1 thumbprint of a certificate file of the PKI, upper-case hex.
    std::string thumbprint(const std::string& relative) const;

private:
    TempDir dir_;
    std::unique_ptr<HttpServer> crl_;
    std::unique_ptr<TimeStampAuthority> tsa_;
    std::unique_ptr<OcspResponder> ocsp_;
};

// openssl cms -verify with the GOST engine over a detached DER signature,
// trusting the world's root (and its intermediate).
ProcessResult opensslVerify(const SigningWorld& world, const std::vector<unsigned char>& signature,
                            const std::vector<unsigned char>& data);

// An OpenSSL configuration that loads the GOST engine, for the commands
// that take no -engine option (ts, ocsp): give it as OPENSSL_CONF.
inline constexpr const char* kGostOpensslConfig =
    "openssl_conf = init\n[init]\nengines = engines\n[engines]\ngost = gost\n[gost]\ndefault_algorithms = ALL\n";

// openssl ocsp -respin -resp_text over a BasicOCSPResponse (DER, as a
// signature carries it), its signature checked against the world's root.
ProcessResult opensslReadOcsp(const SigningWorld& world, const std::vector<unsigned char>& basic);

// Makes one SigningWorld for a whole test run (register it with
// testing::AddGlobalTestEnvironment); signingWorld() reaches it.
class SigningEnvironment : public testing::Environment {
public:
    explicit SigningEnvironment(bool withAia = false, std::string ocspUrl = {})
        : withAia_(withAia), ocspUrl_(std::move(ocspUrl))
    {
    }
    void SetUp() override;
    void TearDown() override;

private:
    bool withAia_;
    std::string ocspUrl_;
};
SigningWorld& signingWorld();

// A store with the chain's CA certificates (the root unless withRoot is
// false), an empty CRL cache and the given personal certificates; the store
// is VEXILCSP_CSP_DIR while the object lives.
class SigningStore {
public:
    SigningStore(const SigningWorld& world, std::initializer_list<std::string> mine, bool withRoot = true,
                 bool withIntermediate = true);
    const std::string& root() const { return store_.root(); }

private:
    TestStore store_;
    ScopedEnv env_;
};

}  // namespace testsupport
