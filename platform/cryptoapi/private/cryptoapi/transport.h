// HTTP for the stand-ins (CRL download, time-stamp requests); never used by
// the system's code.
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

// GET when body is empty and contentType is null, else POST of body.
HttpResult httpTransfer(const std::string& url, const std::string& body, const char* contentType, long timeoutMs);
