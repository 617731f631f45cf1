// A GOST test PKI whose CRL distribution points are served from 127.0.0.1,
// and a time-stamp authority on 127.0.0.1: what signing needs, for one run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "http_server.h"
#include "test_support.h"
#include "tsa_server.h"

namespace testsupport {

class SigningWorld {
public:
    // Starts the servers and makes the PKI; throws when that fails.
    SigningWorld();

    std::string pki(const std::string& relative = "") const { return relative.empty() ? dir_.path() : dir_ / relative; }
    TimeStampAuthority& tsa() { return *tsa_; }
    // Whether the CRL server hands out lists (404 otherwise).
    std::atomic<bool> crlAvailable {true};

    // SHA-1 thumbprint of a certificate file of the PKI, upper-case hex.
    std::string thumbprint(const std::string& relative) const;

private:
    TempDir dir_;
    std::unique_ptr<HttpServer> crl_;
    std::unique_ptr<TimeStampAuthority> tsa_;
};

// openssl cms -verify with the GOST engine over a detached DER signature,
// trusting the world's root (and its intermediate).
ProcessResult opensslVerify(const SigningWorld& world, const std::vector<unsigned char>& signature,
                            const std::vector<unsigned char>& data);

// Makes one SigningWorld for a whole test run (register it with
// testing::AddGlobalTestEnvironment); signingWorld() reaches it.
class SigningEnvironment : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};
SigningWorld& signingWorld();

// A store with the chain's CA certificates (the root unless withRoot is
// false), an empty CRL cache and the given personal certificates; the store
// is VEXILCSP_CSP_DIR while the object lives.
class SigningStore {
public:
    SigningStore(const SigningWorld& world, std::initializer_list<std::string> mine, bool withRoot = true);
    const std::string& root() const { return store_.root(); }

private:
    TestStore store_;
    ScopedEnv env_;
};

}  // namespace testsupport
