// HTTP for the stand-ins (CRL download, time-stamp requests, the account
// service's statistics); never used by the system's code. Only HTTP and
// HTTPS are spoken, redirects included.
#pragma once

#include <string>

struct HttpResult {
    bool ok = false;        // a reply with status 200 arrived
    long status = 0;        // HTTP status, 0 when none came
    unsigned long winError = 0;  // ERROR_INTERNET_* when no reply came
    std::string body;
    std::string contentType;
    std::string error;      // readable reason when !ok
};

// How long a transfer may take, how long its connection, and whether it
// follows redirects (at most three).
struct HttpLimits {
    long timeoutMs = 0;
    long connectTimeoutMs = 0;
    bool followRedirects = true;
};

// GET when contentType is null, else POST of body.
HttpResult httpTransfer(const std::string& url, const std::string& body, const char* contentType, const HttpLimits& limits);

// The same, with one time-out for the connection and the whole transfer.
inline HttpResult httpTransfer(const std::string& url, const std::string& body, const char* contentType, long timeoutMs)
{
    return httpTransfer(url, body, contentType, HttpLimits {timeoutMs, timeoutMs, true});
}
