/*
 * Sends one HTTP or HTTPS request through libcurl and returns the status, content type and body,
 * or an error text with a Windows error code. The reply is gathered by collect into result.body
 * through a Collected record, and a reply over limits.maxReplyBytes is caught either by that
 * callback or by curl's own size check. Only a status of 200 counts as success.
 */
#include "cryptoapi/transport.h"

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "vexilcsp/deleter.h"
#include "win32/windows.h"

namespace {

// Write state for one transfer; body refers to the HttpResult's own string, so nothing is copied
// at the end.
struct Collected {
    std::string& body;
    std::size_t limit;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* closure)
{
    auto& collected = *static_cast<Collected*>(closure);
    const std::size_t bytes = size * count;
    // body never grows past limit, so the subtraction cannot wrap; returning 0 makes
    // curl_easy_perform fail with a write error, which is reported as the size error below.
    if (bytes > collected.limit - collected.body.size()) {
        collected.tooLarge = true;
        return 0;  // curl ends the transfer
    }
    collected.body.append(data, bytes);
    return bytes;
}

}  // namespace

HttpResult httpTransfer(const std::string& url, const std::string& body, const char* contentType, const HttpLimits& limits)
{
    HttpResult result;
    Owned<CURL, curl_easy_cleanup> curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot start an HTTP request";
        result.winError = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    Owned<curl_slist, curl_slist_free_all> headers;
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Only http and https are allowed, for the first request and for any redirect.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, limits.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, limits.timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    // Stops curl from using signals for its timeouts, which would otherwise reach the whole
    // process.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    Collected collected {result.body, limits.maxReplyBytes};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &collected);
    // Lets curl refuse a reply early when the size it announces is already over the limit, before
    // any body arrives.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxReplyBytes));
    // A content type turns the request into a POST of body; without one it is a GET and body is
    // ignored.
    if (contentType) {
        headers.reset(curl_slist_append(nullptr, (std::string("Content-Type: ") + contentType).c_str()));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    const CURLcode code = curl_easy_perform(curl.get());
    // tooLarge is checked before code so the write error it causes is reported as an oversized
    // reply.
    if (collected.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
        result.body.clear();
        // The limit is shown in whole MiB, rounded down: 1572864 bytes prints as 1.
        result.error = url + ": the reply is larger than " + std::to_string(limits.maxReplyBytes >> 20) +
                       " MiB; the server is not sending what was asked for";
        result.winError = ERROR_INVALID_DATA;
        return result;
    }
    if (code != CURLE_OK) {
        result.error = url + ": " + (curlError[0] ? curlError : curl_easy_strerror(code));
        result.winError = code == CURLE_OPERATION_TIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT;
        return result;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    if (type) result.contentType = type;
    // Any other status keeps its body but sets ok to false with the status in the error.
    result.ok = result.status == 200;
    if (!result.ok) result.error = url + ": HTTP status " + std::to_string(result.status);
    return result;
}
