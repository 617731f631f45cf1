// An RFC 6960 OCSP responder for tests, on OpenSSL's OCSP API and served by
// an HttpServer on 127.0.0.1. It answers from the databases of the test
// PKI's CAs (ocsp/<ca>.index, the format of openssl ca), signing as the
// issuer; its modes make it fail as responders in the field do.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http_server.h"

namespace testsupport {

class OcspResponder {
public:
    enum class Mode {
        Answer,       // status from the CA's database, signed by the issuer
        Down,         // the connection closes without a reply
        Garbage,      // 200 with bytes that are no OCSP response
        WrongSigner,  // signed by a certificate the issuer never made a responder
        ForeignResponder,  // signed by another CA's OCSP responder (id-kp-OCSPSigning, extra/ocspstranger.pem)
        WrongNonce,   // a nonce other than the request's
        Stale,        // thisUpdate and nextUpdate days in the past
        Unknown,      // every certificate "unknown"
        Revoked,      // every certificate revoked a day ago
        Delegated,    // signed by extra/ocsp.pem, the intermediate's delegated responder
    };

    // pki: the test PKI's folder, read at each request (so it may be made
    // after the server starts).
    explicit OcspResponder(std::string pki);
    ~OcspResponder();

    std::string url() const { return server_->url() + "/ocsp"; }
    std::size_t requestCount() const { return server_->requests().size(); }
    void setMode(Mode mode) { mode_ = mode; }
    // nextUpdate this many seconds after now; none when not set.
    void setValidity(std::optional<long> seconds);

private:
    HttpReply answer(const HttpRequest& request);

    std::string pki_;
    std::atomic<Mode> mode_ {Mode::Answer};
    mutable std::mutex mutex_;
    std::optional<long> validity_;
    std::unique_ptr<HttpServer> server_;
};

}  // namespace testsupport
