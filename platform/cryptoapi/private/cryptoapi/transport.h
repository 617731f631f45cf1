// HTTP for the stand-ins (CRL download, time-stamp requests, the account
// service's statistics); never used by the system's code. Only HTTP and
// HTTPS are spoken, redirects included.
#pragma once

#include <cstddef>
#include <string>

struct HttpResult {
    bool ok = false;        // a reply with status 200 arrived
    long status = 0;        // HTTP status, 0 when none came
    unsigned long winError = 0;  // ERROR_INTERNET_* when no reply came
    std::string body;
    std::string contentType;
    std::string error;      // readable reason when !ok
};

// How large a reply may grow: the servers are the ones certificates name,
// trusted with nothing, so a reply that does not end must not fill memory.
// OCSP answers, issuers' certificates and time-stamp tokens take kilobytes;
// the revocation lists of large CAs take tens of megabytes.
constexpr std::size_t kHttpReplyLimit = std::size_t {16} << 20;
constexpr std::size_t kCrlReplyLimit = std::size_t {512} << 20;

// How long a transfer may take, how long its connection, whether it follows
// redirects (at most three), and the most bytes its reply may hold.
struct HttpLimits {
    long timeoutMs = 0;
    long connectTimeoutMs = 0;
    bool followRedirects = true;
    std::size_t maxReplyBytes = kHttpReplyLimit;
};

// GET when contentType is null, else POST of body.
HttpResult httpTransfer(const std::string& url, const std::string& body, const char* contentType, const HttpLimits& limits);

// The same, with one time-out for the connection and the whole transfer.
inline HttpResult httpTransfer(const std::string& url, const std::string& body, const char* contentType, long timeoutMs,
                               std::size_t maxReplyBytes = kHttpReplyLimit)
{
    return httpTransfer(url, body, contentType, HttpLimits {timeoutMs, timeoutMs, true, maxReplyBytes});
}
