// makePostRequest over libcurl.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

size_t appendReply(char* data, size_t size, size_t count, void* closure)
{
    static_cast<std::string*>(closure)->append(data, size * count);
    return size * count;
}

}  // namespace

std::string makePostRequest(const std::string& baseUrl, const std::string& path, const std::string& body, int& status)
{
    status = 0;
    const char* override = std::getenv("VEXILCSP_ACCOUNT_URL");
    const std::string url = (override ? std::string(override) : baseUrl) + path;

    std::unique_ptr<CURL, Deleter<curl_easy_cleanup>> curl(curl_easy_init());
    if (!curl) return {};
    std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));

    std::string reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendReply);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return {};

    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    return reply;
}
