// An RFC 3161 time-stamp authority for tests: answers requests with
// GOST-signed tokens through OpenSSL's TS API, served by an HttpServer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "http_server.h"

namespace testsupport {

class TimeStampAuthority {
public:
    enum class Mode { Answer, ServerError, Garbage };

    // certificatePem and keyPem: the TSA's certificate and GOST private key,
    // read at the first request (so they may be made after the server starts).
    TimeStampAuthority(std::string certificatePem, std::string keyPem);
    ~TimeStampAuthority();

    std::string url() const { return server_->url() + "/tsp"; }
    std::size_t requestCount() const { return server_->requests().size(); }
    const HttpServer& server() const { return *server_; }
    void setMode(Mode mode) { mode_ = mode; }

private:
    HttpReply answer(const HttpRequest& request);

    struct Signer;
    bool loadSigner();
    std::string certificatePem_;
    std::string keyPem_;
    std::unique_ptr<Signer> signer_;
    std::atomic<Mode> mode_ {Mode::Answer};
    std::unique_ptr<HttpServer> server_;
};

}  // namespace testsupport
