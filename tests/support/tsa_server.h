// An RFC 3161 time-stamp authority for tests: answers requests with
// GOST-signed tokens through OpenSSL's TS API, served by an HttpServer. Its
// options make it behave as the services deployed in the field do.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http_server.h"

namespace testsupport {

class TimeStampAuthority {
public:
    enum class Mode { Answer, ServerError, Garbage };

    struct Options {
        bool namesItself = true;       // the token's tsa field, as deployed services fill it
        bool includesChain = false;    // chainPem's certificates beside its own
        bool essV1 = false;            // signing-certificate (SHA-1) instead of -v2
        std::string essDigest = "sha256";  // the -v2 digest: "sha256", "md_gost12_256", "md_gost12_512"
        bool essChain = false;         // ESSCertIDs for the whole chain, not the signer's alone
        std::optional<long long> time;     // genTime (Unix seconds); now when not set
        std::string certificatePem;    // another TSA identity (empty: the one given at construction)
        std::string keyPem;
        std::string signerDigest = "md_gost12_256";
        std::string chainPem;          // certificates to include / identify with includesChain / essChain
    };

    // certificatePem and keyPem: the TSA's certificate and GOST private key,
    // read at each request (so they may be made after the server starts).
    TimeStampAuthority(std::string certificatePem, std::string keyPem);
    ~TimeStampAuthority();

    std::string url() const { return server_->url() + "/tsp"; }
    std::size_t requestCount() const { return server_->requests().size(); }
    const HttpServer& server() const { return *server_; }
    void setMode(Mode mode) { mode_ = mode; }
    void setOptions(const Options& options);
    Options options() const;

private:
    HttpReply answer(const HttpRequest& request);

    std::string certificatePem_;
    std::string keyPem_;
    mutable std::mutex mutex_;
    Options options_;
    long serial_ = 1;
    std::atomic<Mode> mode_ {Mode::Answer};
    std::unique_ptr<HttpServer> server_;
};

}  // namespace testsupport
