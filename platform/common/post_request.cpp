// makePostRequest over the stand-ins' HTTP transport.
#include <cstdlib>

#include "cryptoapi/transport.h"
#include "vexilcsp/common.h"

std::string makePostRequest(const std::string& baseUrl, const std::string& path, const std::string& body, int& status)
{
    const char* override = std::getenv("VEXILCSP_ACCOUNT_URL");
    const std::string url = (override ? std::string(override) : baseUrl) + path;
    // The tool waits for the answer before it exits: a short wait, and the
    // service's own answer even when it redirects.
    const HttpLimits limits {15000, 5000, false};
    const HttpResult reply = httpTransfer(url, body, "application/json", limits);
    status = static_cast<int>(reply.status);
    return reply.status ? reply.body : std::string();
}
